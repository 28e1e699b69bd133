#!/usr/bin/python3
# The INDI test bench: indiserver with the telescope, CCD, filter wheel, dome and weather simulators on a free
# port, a private local socket, HOME in the bench's own folder and our gsc on the PATH.
#
#   indibench.py start STATE_DIR   starts it; writes STATE_DIR/server ("127.0.0.1:PORT") and
#                                  STATE_DIR/pid; sets the CCD up as a 1530 x 1020 chip of
#                                  7.72 um pixels (1.77"/px at the simulated 900 mm)
#   indibench.py stop STATE_DIR    stops the server and its drivers by the process id kept
#   indibench.py restart STATE_DIR starts it again on the port it had (after a stop)
#   indibench.py kill-driver STATE_DIR DRIVER
#                                  kills one driver of the bench (indiserver restarts it when the
#                                  bench was started with STARLOOM_INDI_RESTARTS above 0)
#   indibench.py ccd-settings STATE_DIR
#                                  gives a restarted CCD driver the bench's chip again
#
#   indibench.py look-at STATE_DIR MOUNT [FOCAL_MM]
#                                  points the CCD simulator at another mount of the bench
#                                  ("EQMod Mount", "AstroTrac", "Telescope Simulator"), connects
#                                  it and gives it the focal length (SCOPE_INFO; default 900 mm)
#
# With STARLOOM_INDI_MOUNTS=1 at its start (kept for its restarts), the bench runs besides the
# telescope simulator, where Debian's packages have them, EQMod (indi-eqmod:
# indi_eqmod_telescope, device "EQMod Mount") and AstroTrac (indi-bin: indi_astrotrac_telescope,
# device "AstroTrac", the INDI Alignment Subsystem) in their simulation modes, connected, at the
# bench's site, 120 mm / 900 mm in their TELESCOPE_INFO. The CCD simulator looks at the telescope
# simulator until look-at says otherwise.
#
# STATE_DIR/offset (written by a test: "EAST NORTH" arcseconds) shifts the sky the camera sees.
# STATE_DIR/model (written by a test: a pointing-error model, see gsc) makes the camera see the sky
# where a mount with those terms really points; gsc is told the bench's site and server.
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVERS = ["indi_simulator_telescope", "indi_simulator_ccd", "indi_simulator_wheel", "indi_simulator_dome",
           "indi_simulator_weather"]
# Mounts that keep a pointing model, in simulation: driver and device, where installed.
MODEL_MOUNTS = [("indi_eqmod_telescope", "EQMod Mount"), ("indi_astrotrac_telescope", "AstroTrac")]
# A site and clock that put the test sky high: latitude 40 N, longitude 105 W.
SITE = {"LAT": 40.0, "LONG": 255.0, "ELEV": 1600.0}
# Where the mount starts: synced there at start, so that the tests' slews are short.
START_AZ, START_ALT = 150.0, 60.0


def start_place():
    """RA (hours) and Dec of START_AZ, START_ALT now, to a few arcminutes (no precession)."""
    lat, az, alt = (math.radians(v) for v in (SITE["LAT"], START_AZ, START_ALT))
    dec = math.asin(math.sin(lat) * math.sin(alt) + math.cos(lat) * math.cos(alt) * math.cos(az))
    ha = math.atan2(-math.sin(az) * math.cos(alt), math.cos(lat) * math.sin(alt) - math.sin(lat) * math.cos(alt) * math.cos(az))
    days = time.time() / 86400.0 + 2440587.5 - 2451545.0
    lst = (18.697374558 + 24.06570982441908 * days + (SITE["LONG"] - 360.0) / 15.0) % 24.0
    return (lst - math.degrees(ha) / 15.0) % 24.0, math.degrees(dec)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def send_and_wait(port, messages, wanted, timeout=15.0):
    """Sends messages after getProperties; returns once every (device, property) in wanted is defined."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(b"<getProperties version='1.7'/>\n")
    data = b""
    end = time.time() + timeout
    s.settimeout(0.2)
    while time.time() < end:
        try:
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
        except socket.timeout:
            pass
        if all(('device="%s" name="%s"' % w).encode() in data for w in wanted):
            break
    else:
        raise SystemExit("indibench: the simulators did not define %s" % wanted)
    for m in messages:
        s.sendall(m.encode() + b"\n")
    time.sleep(0.3)
    s.close()


def numbers(device, name, values):
    body = "".join("<oneNumber name='%s'>%s</oneNumber>" % (k, v) for k, v in values.items())
    return "<newNumberVector device='%s' name='%s'>%s</newNumberVector>" % (device, name, body)


CCD_SETTINGS = numbers("CCD Simulator", "SIMULATOR_SETTINGS",
                       {"SIM_XRES": 1530, "SIM_YRES": 1020, "SIM_XSIZE": 7.72, "SIM_YSIZE": 7.72, "SIM_MAXVAL": 65000,
                        "SIM_SATURATION": 1, "SIM_LIMITINGMAG": 17, "SIM_NOISE": 10, "SIM_SKYGLOW": 19.5,
                        "SIM_OAGOFFSET": 0, "SIM_POLAR": 0, "SIM_POLARDRIFT": 0, "SIM_PEPERIOD": 0, "SIM_PEMAX": 0,
                        "SIM_TIME_FACTOR": 1, "SIM_ROTATION": 0})


def switch(device, name, on, off=()):
    body = "<oneSwitch name='%s'>On</oneSwitch>" % on + "".join("<oneSwitch name='%s'>Off</oneSwitch>" % o for o in off)
    return "<newSwitchVector device='%s' name='%s'>%s</newSwitchVector>" % (device, name, body)


def scope_info(device, focal):
    return numbers(device, "TELESCOPE_INFO", {"TELESCOPE_APERTURE": 120, "TELESCOPE_FOCAL_LENGTH": focal,
                                               "GUIDER_APERTURE": 120, "GUIDER_FOCAL_LENGTH": focal})


def model_mounts(state):
    """The mounts with a model this bench runs: asked for at its first start, kept for its restarts."""
    flag = os.path.join(state, "mounts")
    if os.environ.get("STARLOOM_INDI_MOUNTS") == "1":
        open(flag, "w").close()
    if not os.path.exists(flag):
        return []
    return [(d, name) for d, name in MODEL_MOUNTS if shutil.which(d)]


def start_model_mounts(state, port):
    """EQMod and AstroTrac: simulation on before they connect (they look for hardware otherwise),
    then the site, which they define once connected."""
    mounts = [name for _, name in model_mounts(state)]
    if not mounts:
        return
    send_and_wait(port, [switch(m, "SIMULATION", "ENABLE", ["DISABLE"]) for m in mounts],
                  [(m, "SIMULATION") for m in mounts])
    send_and_wait(port, [switch(m, "CONNECTION", "CONNECT", ["DISCONNECT"]) for m in mounts],
                  [(m, "CONNECTION") for m in mounts])
    send_and_wait(port, [numbers(m, "GEOGRAPHIC_COORD", SITE) for m in mounts] + [scope_info(m, 900) for m in mounts],
                  [(m, "GEOGRAPHIC_COORD") for m in mounts])


def start(state, port=None):
    os.makedirs(state, exist_ok=True)
    home = os.path.join(state, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    port = port or free_port()
    env = dict(os.environ)
    env["HOME"] = home
    env["PATH"] = HERE + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env["STARLOOM_GSC_OFFSET_FILE"] = os.path.join(state, "offset")
    env["STARLOOM_GSC_MODEL_FILE"] = os.path.join(state, "model")
    env["STARLOOM_GSC_SITE"] = "%r %r" % (SITE["LAT"], SITE["LONG"])
    env["STARLOOM_GSC_SERVER"] = "127.0.0.1:%d" % port
    log = open(os.path.join(state, "indiserver.log"), "ab")
    # Drivers that die stay dead unless STARLOOM_INDI_RESTARTS allows indiserver to start them again.
    p = subprocess.Popen(["indiserver", "-r", os.environ.get("STARLOOM_INDI_RESTARTS", "0"), "-p", str(port), "-u",
                          os.path.join(state, "indiserver.sock")] + DRIVERS + [d for d, _ in model_mounts(state)],
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env, cwd=home, start_new_session=True)
    with open(os.path.join(state, "pid"), "w") as f:
        f.write(str(p.pid))
    end = time.time() + 15
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if p.poll() is not None or time.time() > end:
                raise SystemExit("indibench: indiserver did not start (see %s)" % log.name)
            time.sleep(0.05)
    # The chip before the CCD connects (it reads its size then); the site once the mount has
    # connected (it defines its site only then).
    send_and_wait(port, [
        CCD_SETTINGS,
        "<newSwitchVector device='Telescope Simulator' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch>"
        "<oneSwitch name='DISCONNECT'>Off</oneSwitch></newSwitchVector>",
    ], [("CCD Simulator", "SIMULATOR_SETTINGS"), ("Telescope Simulator", "CONNECTION")])
    ra, dec = start_place()
    coord_set = ("<newSwitchVector device='Telescope Simulator' name='ON_COORD_SET'><oneSwitch name='TRACK'>%s"
                 "</oneSwitch><oneSwitch name='SLEW'>Off</oneSwitch><oneSwitch name='SYNC'>%s</oneSwitch></newSwitchVector>")
    send_and_wait(port, [numbers("Telescope Simulator", "GEOGRAPHIC_COORD", SITE),
                         "<newSwitchVector device='Telescope Simulator' name='TELESCOPE_PARK'><oneSwitch name='PARK'>Off"
                         "</oneSwitch><oneSwitch name='UNPARK'>On</oneSwitch></newSwitchVector>",
                         coord_set % ("Off", "On"),
                         numbers("Telescope Simulator", "EQUATORIAL_EOD_COORD", {"RA": ra, "DEC": dec}),
                         coord_set % ("On", "Off")],
                  [("Telescope Simulator", "GEOGRAPHIC_COORD")])
    # The weather station connected (its controls exist only then). The dome: connected, with a radius of 2 m and the mount at its centre (a radius of 0 gives
    # the driver's own slaving no geometry to aim the slit by); its shutter stays closed as the
    # simulator starts it.
    connect = ("<newSwitchVector device='%s' name='CONNECTION'><oneSwitch name='CONNECT'>On"
               "</oneSwitch><oneSwitch name='DISCONNECT'>Off</oneSwitch></newSwitchVector>")
    send_and_wait(port, [connect % "Dome Simulator", connect % "Weather Simulator"],
                  [("Dome Simulator", "CONNECTION"), ("Weather Simulator", "CONNECTION")])
    send_and_wait(port, [numbers("Dome Simulator", "DOME_MEASUREMENTS",
                                 {"DM_DOME_RADIUS": 2, "DM_SHUTTER_WIDTH": 1, "DM_NORTH_DISPLACEMENT": 0,
                                  "DM_EAST_DISPLACEMENT": 0, "DM_UP_DISPLACEMENT": 0, "DM_OTA_OFFSET": 0})],
                  [("Dome Simulator", "DOME_MEASUREMENTS")])
    # Its own slaving moves only for offsets above its threshold (5 degrees at start): below the
    # run's DomeTolerance (3), so that a dome a few degrees off is moved, not left there.
    send_and_wait(port, [numbers("Dome Simulator", "DOME_PARAMS", {"AUTOSYNC_THRESHOLD": 1})],
                  [("Dome Simulator", "DOME_PARAMS")])
    start_model_mounts(state, port)
    with open(os.path.join(state, "server"), "w") as f:
        f.write("127.0.0.1:%d\n" % port)


def stop(state):
    try:
        with open(os.path.join(state, "pid")) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return
    # The server and its drivers share the process group the bench started.
    for sig, wait in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 3.0)):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            break
        end = time.time() + wait
        while time.time() < end:
            try:
                os.killpg(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        else:
            continue
        break
    os.remove(os.path.join(state, "pid"))


def restart(state):
    with open(os.path.join(state, "server")) as f:
        port = int(f.read().strip().rsplit(":", 1)[1])
    end = time.time() + 30
    while True:  # the port may still be held for a moment by the server just stopped
        try:
            start(state, port)
            return
        except SystemExit:
            stop(state)  # a server that started but failed its set-up is not left running
            if time.time() > end:
                raise
            time.sleep(0.5)


def ccd_settings(state):
    """The bench's chip again, for a CCD driver that was restarted (it starts with its defaults and
    reads them when it is connected)."""
    with open(os.path.join(state, "server")) as f:
        port = int(f.read().strip().rsplit(":", 1)[1])
    send_and_wait(port, [CCD_SETTINGS], [("CCD Simulator", "SIMULATOR_SETTINGS")])


def look_at(state, mount, focal="900"):
    """The camera on the mount, with the focal length set in the camera's own SCOPE_INFO (defined
    once it is connected): measured, the mounts' TELESCOPE_INFO is no way to set it, since the CCD
    simulator keeps snooping every mount it has looked at and takes the focal length of whichever
    speaks last (every client's getProperties makes them all speak)."""
    with open(os.path.join(state, "server")) as f:
        port = int(f.read().strip().rsplit(":", 1)[1])
    send_and_wait(port, [switch("CCD Simulator", "CONNECTION", "CONNECT", ["DISCONNECT"])], [("CCD Simulator", "CONNECTION")])
    send_and_wait(port, [numbers("CCD Simulator", "SCOPE_INFO", {"FOCAL_LENGTH": float(focal), "APERTURE": 120}),
                         "<newTextVector device='CCD Simulator' name='ACTIVE_DEVICES'><oneText name='ACTIVE_TELESCOPE'>%s"
                         "</oneText></newTextVector>" % mount],
                  [("CCD Simulator", "SCOPE_INFO"), ("CCD Simulator", "ACTIVE_DEVICES")])


def kill_driver(state, driver):
    with open(os.path.join(state, "pid")) as f:
        group = int(f.read().strip())
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().split(b"\0")
            if argv[0].decode() == driver and os.getpgid(int(entry)) == group:
                os.kill(int(entry), signal.SIGKILL)
                return
        except (OSError, ProcessLookupError, UnicodeDecodeError):
            continue
    raise SystemExit("indibench: no driver %s in the bench" % driver)


if __name__ == "__main__":
    commands = {"start": (3,), "stop": (3,), "restart": (3,), "kill-driver": (4,), "ccd-settings": (3,), "look-at": (4, 5)}
    if len(sys.argv) < 2 or len(sys.argv) not in commands.get(sys.argv[1], ()):
        raise SystemExit("usage: indibench.py start|stop|restart|ccd-settings STATE_DIR | kill-driver STATE_DIR DRIVER"
                         " | look-at STATE_DIR MOUNT [FOCAL_MM]")
    state = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "kill-driver":
        kill_driver(state, sys.argv[3])
    elif sys.argv[1] == "look-at":
        look_at(state, *sys.argv[3:])
    else:
        {"start": start, "stop": stop, "restart": restart, "ccd-settings": ccd_settings}[sys.argv[1]](state)
