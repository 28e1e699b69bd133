#!/usr/bin/env python3
"""Honest uncertainties on the simulated observatory: nights of random basic terms up to 10
arcminutes (seeded), refraction on, the synthetic catalogue, the simulator's solver, fitted by
`starloom model --json`; prints the RMS of z = (fitted - injected) / sigma per term and over all,
and the largest |z|, for each mount.
    scripts/model-z-sim.py [build folder] [nights per mount] [latitude ...]
MOUNTS="equatorial" (or "altaz") for one mount only.
"""
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build"
nights = int(sys.argv[2]) if len(sys.argv) > 2 else 30
latitudes = [float(x) for x in sys.argv[3:]] or [52.0, -30.0]
binary = os.path.join(os.path.abspath(build), "src", "app", "starloom")
work = tempfile.mkdtemp()
rng = random.Random(2026)
terms_of = {"equatorial": ["IH", "ID", "CH", "NP", "MA", "ME", "TF"], "altaz": ["IA", "IE", "CA", "NPAE", "AN", "AW"]}


def user():
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, "config"))
    os.makedirs(os.path.join(home, "data"))
    with open(os.path.join(home, "config", "Velmont Starloom II.ini"), "w") as f:
        f.write("[Resume]\nCancelTime=0959\nmyRetries=1\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), appdata="", QT_QPA_PLATFORM="offscreen")
    return home, env


try:
    for mount in os.environ.get("MOUNTS", "equatorial altaz").split():
        sums, counts, worst, runs = {}, {}, 0.0, 0
        for k in range(nights):
            latitude = latitudes[k % len(latitudes)]
            home, env = user()
            points = os.path.join(work, "points.txt")
            subprocess.run([binary, "generate", "--density", "7", "--output", points], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            injected = {t: round(rng.uniform(-10, 10), 2) for t in terms_of[mount]}
            sim = os.path.join(work, "sim.ini")
            with open(sim, "w") as f:
                f.write("[Simulator]\ntimeScale=0\nseed=%d\nstartTime=2026-03-10T20:00:00Z\ncatalog=synthetic\n"
                        "chipWidth=300\nchipHeight=200\nlimitingMagnitude=16\nlatitude=%g\nmount=%s\n"
                        % (k + 1, latitude, mount))
                for t, v in injected.items():
                    f.write("err%s=%g\n" % (t, v))
            subprocess.run([binary, "run", points, "--sim-config", sim], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            records = None
            for root, _, files in os.walk(home):
                if "starloom2-model.csv" in files:
                    records = os.path.join(root, "starloom2-model.csv")
            if not records:
                print("night %d: no results file" % (k + 1), file=sys.stderr)
                continue
            out = subprocess.run([binary, "model", records, "--json"], env=env, capture_output=True, text=True)
            o = json.loads(out.stdout)
            if not o.get("ok"):
                print("night %d: %s" % (k + 1, o.get("error")), file=sys.stderr)
                continue
            runs += 1
            for name, t in o["terms"].items():
                z = (t["value"] - injected.get(name, 0.0) * 60) / t["sigma"]
                sums[name] = sums.get(name, 0.0) + z * z
                counts[name] = counts.get(name, 0) + 1
                worst = max(worst, abs(z))
        total = math.sqrt(sum(sums.values()) / max(1, sum(counts.values())))
        per = ", ".join("%s %.2f" % (n, math.sqrt(sums[n] / counts[n])) for n in terms_of[mount] if n in sums)
        print("| %s | %d | %s | **%.2f** | %.1f |" % (mount, runs, per, total, worst))
        sys.stdout.flush()
finally:
    shutil.rmtree(work, ignore_errors=True)
