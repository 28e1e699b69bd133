// starloom model RESULTS [--mount altaz|equatorial] [--png FILE] [--json] [--size PIXELS]
//                        [--latitude DEG] [--longitude DEG] [--solved-of-date] [--no-refraction]
//                        [--all | --run ID] [--clip SIGMA] [--exclude LINE,...] [--tpoint FILE]
// The pointing model of a night: the basic terms fitted to the solved positions of a
// pointing-model results file (starloom2-model.csv), as a table (or a JSON object) on standard
// output and, with --png, as a picture; with --tpoint, the night in the plain text input format
// of pointing-analysis programs.
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "cli/cli.h"
#include "core/error.h"
#include "core/savefile.h"
#include "model/modelfile.h"
#include "model/pointingfit.h"
#include "model/tpoint.h"
#include "ui/modelchart.h"

namespace sl::cli {

namespace {

const QString kCommand = QStringLiteral("starloom model");
const QString kUsage = QStringLiteral(
    "model RESULTS [--mount altaz|equatorial] [--all | --run ID] [--clip SIGMA] [--exclude LINE,...] [--json] "
    "[--png FILE] [--size PIXELS] [--tpoint FILE] [--latitude DEG] [--longitude DEG] [--solved-of-date] "
    "[--no-refraction] | model RESULTS --window   fit the pointing terms to a night's starloom2-model.csv (exit 0 model, 1 an output "
    "(standard output, --png, --tpoint) cannot be written, 2 RESULTS cannot be read, 3 fit refused, 64 wrong option); --window opens the pointing model window on RESULTS");

// Exit statuses.
constexpr int kOk = 0, kNoOutput = 1, kUnreadable = 2, kRefused = 3, kFileUnwritable = 1, kBadOption = 64;

bool write(const QString& s, FILE* to)
{
    return writeStream(to, s.toLocal8Bit());
}

std::optional<double> angleArg(const QString& text, double limit)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) > limit)
        return std::nullopt;
    return v;
}

int runModel(const QStringList& args)
{
    const bool json = args.contains(QStringLiteral("--json"));
    // Every failure: its message on standard error and, with --json, an object on standard output.
    auto fail = [&](const QString& message, int status) {
        write(kCommand + QStringLiteral(": ") + message + u'\n', stderr);
        if (json) {
            const QJsonObject o{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message},
                                {QStringLiteral("status"), status}};
            write(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)), stdout);
        }
        return status;
    };

    QString resultsPath, pngPath, tpointPath, mountText, run;
    bool all = false;
    int size = 800;
    model::FitOptions options;
    model::SiteInputs site;
    site.solvedJ2000 = true;  // plate solvers give ICRS places; --solved-of-date for a solver that does not
    site.refraction = true;   // the mount reads observed places; --no-refraction for one that does not
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const auto value = [&](QString& to) {
            if (i + 1 >= args.size())
                return false;
            to = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--mount")) {
            if (!value(mountText) || (mountText != u"altaz" && mountText != u"equatorial"))
                return fail(QStringLiteral("--mount takes altaz or equatorial"), kBadOption);
        } else if (a == QLatin1String("--png")) {
            if (!value(pngPath))
                return fail(QStringLiteral("--png needs a file"), kBadOption);
        } else if (a == QLatin1String("--tpoint")) {
            if (!value(tpointPath))
                return fail(QStringLiteral("--tpoint needs a file"), kBadOption);
        } else if (a == QLatin1String("--no-refraction")) {
            site.refraction = false;
        } else if (a == QLatin1String("--solved-of-date")) {
            site.solvedJ2000 = false;
        } else if (a == QLatin1String("--json")) {
        } else if (a == QLatin1String("--all")) {
            all = true;
        } else if (a == QLatin1String("--run")) {
            if (!value(run) || run.trimmed().isEmpty())
                return fail(QStringLiteral("--run needs the name of a run (see the file's run column)"), kBadOption);
        } else if (a == QLatin1String("--clip")) {
            bool ok = false;
            if (value(v))
                options.clipSigma = v.toDouble(&ok);
            if (!ok || !(options.clipSigma >= 1.5) || options.clipSigma > 100)
                return fail(QStringLiteral("--clip takes a number of sky RMS from 1.5 to 100 (\".\" decimals)"), kBadOption);
        } else if (a == QLatin1String("--exclude")) {
            bool ok = value(v);
            for (const QString& part : v.split(u',', Qt::SkipEmptyParts)) {
                bool one = false;
                const int line = part.trimmed().toInt(&one);
                ok = ok && one && line > 0;
                options.excludeLines.push_back(line);
            }
            if (!ok || options.excludeLines.empty())
                return fail(QStringLiteral("--exclude takes the file's line numbers, separated by commas"), kBadOption);
        } else if (a == QLatin1String("--size")) {
            bool ok = false;
            if (value(v))
                size = v.toInt(&ok);
            if (!ok || size < 300 || size > 8000)
                return fail(QStringLiteral("--size takes a height in pixels from 300 to 8000"), kBadOption);
        } else if (a == QLatin1String("--latitude")) {
            if (!value(v) || !(site.latitude = angleArg(v, 90)))
                return fail(QStringLiteral("--latitude takes degrees from -90 to 90 (north positive, \".\" decimals)"), kBadOption);
        } else if (a == QLatin1String("--longitude")) {
            if (!value(v) || !(site.longitude = angleArg(v, 360)))
                return fail(QStringLiteral("--longitude takes degrees (east positive, \".\" decimals)"), kBadOption);
        } else if (!a.startsWith(u'-') && resultsPath.isEmpty()) {
            resultsPath = a;
        } else {
            return fail(QStringLiteral("unexpected argument '") + a + QStringLiteral("'\nusage: starloom ") + kUsage, kBadOption);
        }
    }
    if (resultsPath.isEmpty())
        return fail(QStringLiteral("usage: starloom ") + kUsage, kBadOption);
    if (all && !run.isEmpty())
        return fail(QStringLiteral("--all and --run exclude each other"), kBadOption);
    // The outputs must never take the place of the night's results.
    for (const QString& out : {pngPath, tpointPath})
        if (!out.isEmpty() && sameFile(resultsPath, out))
            return fail(QStringLiteral("the output ") + out + QStringLiteral(" is the results file; nothing was written"), kBadOption);
    if (!pngPath.isEmpty() && !tpointPath.isEmpty() && sameFile(pngPath, tpointPath))
        return fail(QStringLiteral("--png and --tpoint name the same file"), kBadOption);

    model::ReadResult read;
    try {
        read = model::readModelFile(resultsPath);
    } catch (const Error&) {
        return fail(QStringLiteral("cannot read the results file ") + resultsPath, kUnreadable);
    }
    for (const QString& problem : read.problems)
        write(kCommand + QStringLiteral(": ") + resultsPath + QStringLiteral(", ") + problem + QStringLiteral(" (left out)\n"), stderr);

    // The night: the last run of the file unless told otherwise.
    QStringList notes;
    const QStringList runs = model::runsOf(read.records);
    std::vector<model::ModelRecord> records;
    if (all) {
        records = read.records;
        if (runs.size() > 1)
            notes << QStringLiteral("All %1 runs of the file are fitted as one night (--all).").arg(runs.size());
    } else if (!run.isEmpty()) {
        if (!runs.contains(run))
            return fail(QStringLiteral("the file has no run '%1'; its runs: %2").arg(run, runs.join(QStringLiteral(", "))), kRefused);
        records = model::recordsOfRun(read.records, run);
    } else {
        records = model::recordsOfRun(read.records);
        if (runs.size() > 1)
            notes << QStringLiteral("The file holds %1 runs; the last (%2, %3 records) is fitted; --run ID for another "
                                    "(%4) or --all.")
                         .arg(runs.size())
                         .arg(runs.last().isEmpty() ? QStringLiteral("without a name") : runs.last())
                         .arg(records.size())
                         .arg(runs.mid(0, runs.size() - 1).join(QStringLiteral(", ")));
    }
    for (int line : options.excludeLines)
        if (std::none_of(records.begin(), records.end(), [line](const model::ModelRecord& r) { return r.line == line; }))
            notes << QStringLiteral("--exclude: line %1 holds no record of the night fitted.").arg(line);

    if (mountText.isEmpty()) {
        const model::MountChoice choice = model::mountOfRecords(records);
        options.mount = choice.mount;
        if (!choice.note.isEmpty())
            notes << choice.note;
    } else {
        options.mount = mountText == u"altaz" ? model::Mount::AltAz : model::Mount::Equatorial;
    }
    model::FitResult fit = model::fitRecords(records, options, site);
    fit.unread = read.lines;
    if (site.latitude && fit.ok && fit.latitudeSource != u"setting")
        notes << QStringLiteral("--latitude %1 is not used: the latitude (%2) comes from the %3.")
                     .arg(*site.latitude)
                     .arg(QString::number(fit.latitude, 'f', 4))
                     .arg(fit.latitudeSource == u"mount" ? QStringLiteral("mount's alt/az and RA/Dec")
                                                         : QStringLiteral("site the images report"));
    fit.warnings = notes + fit.warnings;

    // The outputs that go to files, before the report, so that it says whether they were written.
    QString fileProblem;
    if (!pngPath.isEmpty()) {
        const QString title = ui::modelPictureTitle(QFileInfo(resultsPath).fileName(), options.mount, records, fit,
                                                    all ? QStringLiteral("all") : records.empty() ? QString() : records.back().run);
        const QImage picture = ui::renderModelPicture(fit, title, ui::modelPictureSize(size));
        QString why;
        if (!savePicture(picture, pngPath, &why))
            fileProblem = QStringLiteral("cannot write the picture ") + pngPath + QStringLiteral(": ") + why;
    }
    if (!tpointPath.isEmpty() && fileProblem.isEmpty()) {
        std::vector<model::ModelRecord> kept;
        for (const model::ModelRecord& r : records)
            if (std::find(options.excludeLines.begin(), options.excludeLines.end(), r.line) == options.excludeLines.end()
                && std::find(fit.clipped.begin(), fit.clipped.end(), static_cast<int>(&r - records.data())) == fit.clipped.end())
                kept.push_back(r);
        const model::Prepared p = model::prepare(kept, site);
        if (!p.error.isEmpty() || p.observations.empty()) {
            fileProblem = QStringLiteral("nothing to write to ") + tpointPath + QStringLiteral(": ")
                          + (p.error.isEmpty() ? QStringLiteral("no record can be placed on the sky") : p.error);
        } else {
            const QString caption = QStringLiteral("Starloom II pointing model records of %1%2")
                                        .arg(QFileInfo(resultsPath).fileName(),
                                             kept.front().run.isEmpty() ? QString() : QStringLiteral(", run ") + kept.front().run);
            try {
                int untimed = 0;
                const QString text = model::tpointText(kept, p, options.mount, site, caption, &untimed);
                if (untimed > 0)
                    fit.warnings << QStringLiteral("%1 records without a time are not in %2: their solved places of date "
                                                   "cannot be carried back to J2000 without it.")
                                        .arg(untimed)
                                        .arg(tpointPath);
                saveWholeFile(tpointPath, text.toLatin1());
            } catch (const Error& e) {
                fileProblem = QStringLiteral("cannot write ") + tpointPath + QStringLiteral(": ")
                              + QString::fromStdString(e.description());
            }
        }
    }

    QString report;
    if (json) {
        QJsonObject o = QJsonDocument::fromJson(model::reportJson(fit, &records)).object();
        int status = fit.ok ? kOk : kRefused;
        if (!fileProblem.isEmpty()) {  // an output not written outranks a refusal, as everywhere
            o.insert(QStringLiteral("ok"), false);
            o.insert(QStringLiteral("error"), fit.ok ? fileProblem : fit.message + u' ' + fileProblem);
            status = kFileUnwritable;
        }
        o.insert(QStringLiteral("status"), status);
        report = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
    } else {
        report = fit.ok ? model::reportText(fit, &records) : QString();
        if (!pngPath.isEmpty() && fileProblem.isEmpty())
            report += QStringLiteral("Wrote ") + pngPath + u'\n';
        if (!tpointPath.isEmpty() && fileProblem.isEmpty())
            report += QStringLiteral("Wrote ") + tpointPath + u'\n';
    }
    if (!write(report, stdout)) {
        write(kCommand + QStringLiteral(": cannot write to standard output\n"), stderr);
        return kNoOutput;
    }
    if (!fit.ok)  // the reason, the records left out and the warnings on standard error
        write(kCommand + QStringLiteral(": ") + model::reportText(fit, &records), stderr);
    if (!fileProblem.isEmpty()) {
        write(kCommand + QStringLiteral(": ") + fileProblem + u'\n', stderr);
        return kFileUnwritable;
    }
    return fit.ok ? kOk : kRefused;
}

} // namespace

void registerModelCommand();
void registerModelCommand()
{
    CommandInfo info{kUsage, runModel};
    info.gui = true;
    commands()[QStringLiteral("model")] = info;
}

} // namespace sl::cli
