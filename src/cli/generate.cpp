#include "core/quietview.h"
#include "cli/generate.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "core/env.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/savefile.h"
#include "engine/planning.h"
#include "points/generator.h"
#include "points/pointsfile.h"
#include "settings/keys.h"

namespace sl::cli {
namespace {

const QString kUsage = QStringLiteral(
    "generate [--density N] [--alt-min A] [--alt-max A] [--az-min Z] [--az-max Z]\n"
    "                         [--clearance X] [--east-first | --west-first] [--init | --no-init]\n"
    "                         [--init-radius R] [--listing] [--output FILE]\n"
    "                       write a generated point list as a points file (standard output\n"
    "                       without --output; with --listing the listing with its\n"
    "                       initial-radius suffixes instead). Defaults: density 20, altitudes\n"
    "                       20 to 89, azimuths 1 to 359, east first, no initial-radius points,\n"
    "                       radius 3, clearance: the stored meridian clearance (1 to 60)\n"
    "         generate --plan model --count N [--mount equatorial|altaz] [--coverage DEG]\n"
    "                         [--latitude DEG] [--clearance X] [--listing] [--output FILE]\n"
    "                       a list planned for the pointing model: N positions (6 to 500) out of\n"
    "                       the usable sky of the stored settings that make the fitted model's\n"
    "                       predicted error small, every usable place within DEG (default 60)\n"
    "                       of one, in slew order. Defaults: the stored mount, latitude and\n"
    "                       coverage of the points list dialog (equatorial needs a latitude)");

// The window has no part in a headless generation: message boxes become messages on standard
// error, everything else is dropped.
using HeadlessView = QuietRunView;

class NoGoToList : public GoToList {
public:
    void clear() override {}
    void addEntries(const QStringList&) override {}
    void selectFirst() override {}
};

class ListingHost : public GeneratorHost {
public:
    void clearListing() override { listing.clear(); }
    void appendListing(const QString& text) override { listing += text; }
    void listingToEnd() override {}
    void yield() override {}
    GoToList& goToList() override { return goTo_; }
    void activateLimits() override {}

    QString listing;

private:
    NoGoToList goTo_;
};

struct Options {
    QString density = QStringLiteral("20");
    QString altMin = QStringLiteral("20");
    QString altMax = QStringLiteral("89");
    QString azMin = QStringLiteral("1");
    QString azMax = QStringLiteral("359");
    std::optional<QString> clearance;
    std::optional<bool> eastFirst;
    std::optional<bool> init;
    QString initRadius = QStringLiteral("3");
    bool listing = false;
    std::optional<QString> output;
    // A list planned for the pointing model
    std::optional<QString> plan, count, mount, coverage, latitude;
    QStringList gridOptions;  // the grid's own options given, refused with --plan
};

// Message boxes end their lines with CR LF; a terminal wants LF.
QString asLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.endsWith(u'\n'))
        text += u'\n';
    return text;
}

// Reads the arguments. Returns an error text, or nothing when they are all understood.
std::optional<QString> parseArgs(const QStringList& args, Options& o)
{
    const std::map<QString, QString*> values{
        {QStringLiteral("--density"), &o.density},   {QStringLiteral("--alt-min"), &o.altMin},
        {QStringLiteral("--alt-max"), &o.altMax},    {QStringLiteral("--az-min"), &o.azMin},
        {QStringLiteral("--az-max"), &o.azMax},      {QStringLiteral("--init-radius"), &o.initRadius}};
    auto setOnce = [](std::optional<bool>& slot, bool value, const QString& a, const QString& b) -> std::optional<QString> {
        if (slot && *slot != value)
            return a + QStringLiteral(" and ") + b + QStringLiteral(" cannot be used together");
        slot = value;
        return std::nullopt;
    };
    for (int i = 0; i < args.size(); ++i) {
        QString name = args[i];
        std::optional<QString> inlineValue;
        const int eq = name.indexOf(u'=');
        if (name.startsWith(QStringLiteral("--")) && eq > 0) {
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
        }
        const std::map<QString, std::optional<QString>*> planValues{
            {QStringLiteral("--plan"), &o.plan},         {QStringLiteral("--count"), &o.count},
            {QStringLiteral("--mount"), &o.mount},       {QStringLiteral("--coverage"), &o.coverage},
            {QStringLiteral("--latitude"), &o.latitude}};
        if (values.count(name) || name == u"--east-first" || name == u"--west-first" || name == u"--init"
            || name == u"--no-init")
            o.gridOptions << name;
        const bool takesValue = values.count(name) || planValues.count(name) || name == QStringLiteral("--clearance")
                                || name == QStringLiteral("--output");
        if (takesValue) {
            QString value;
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return QStringLiteral("option ") + name + QStringLiteral(" needs a value");
            }
            if (planValues.count(name))
                *planValues.at(name) = value;
            else if (name == QStringLiteral("--clearance"))
                o.clearance = value;
            else if (name == QStringLiteral("--output"))
                o.output = value;
            else
                *values.at(name) = value;
            continue;
        }
        if (inlineValue)
            return QStringLiteral("option ") + name + QStringLiteral(" takes no value");
        std::optional<QString> clash;
        if (name == QStringLiteral("--east-first"))
            clash = setOnce(o.eastFirst, true, QStringLiteral("--east-first"), QStringLiteral("--west-first"));
        else if (name == QStringLiteral("--west-first"))
            clash = setOnce(o.eastFirst, false, QStringLiteral("--east-first"), QStringLiteral("--west-first"));
        else if (name == QStringLiteral("--init"))
            clash = setOnce(o.init, true, QStringLiteral("--init"), QStringLiteral("--no-init"));
        else if (name == QStringLiteral("--no-init"))
            clash = setOnce(o.init, false, QStringLiteral("--init"), QStringLiteral("--no-init"));
        else if (name == QStringLiteral("--listing"))
            o.listing = true;
        else
            return QStringLiteral("unknown argument '") + args[i] + u'\'';
        if (clash)
            return clash;
    }
    if (o.output && o.output->isEmpty())
        return QStringLiteral("option --output needs a file name");
    if (o.plan && *o.plan != u"model")
        return QStringLiteral("--plan takes one value: model");
    if (o.plan && !o.gridOptions.isEmpty())
        return o.gridOptions.first() + QStringLiteral(" belongs to the grid and cannot be used with --plan model");
    if (!o.plan && (o.count || o.mount || o.coverage || o.latitude))
        return QStringLiteral("--count, --mount, --coverage and --latitude belong to --plan model");
    return std::nullopt;
}

// The points list dialog's checks, in its order; every failing check gives its message.
QStringList checkValues(const Options& o)
{
    QStringList problems;
    if (!num::isNumeric(o.density))
        problems << QStringLiteral("'Density factor' is not numeric. Cannot create points list.");
    else if (const double v = num::toDouble(o.density); v > 50 || num::roundHalfEven(v) < 5)
        problems << QStringLiteral("'Density factor' is outside the legal range (5-50). Cannot create points list.");
    if (!num::isNumeric(o.altMin))
        problems << QStringLiteral("'Low alt limit' is not numeric. Cannot create points list.");
    if (!num::isNumeric(o.altMax))
        problems << QStringLiteral("'High alt limit' is not numeric. Cannot create points list.");
    if (!num::isNumeric(o.azMin))
        problems << QStringLiteral("'Low AZ limit' is not numeric. Cannot create points  list.");
    if (!num::isNumeric(o.azMax))
        problems << QStringLiteral("'High AZ limit' is not numeric. Cannot create points list.");
    return problems;
}

// A checked value rounded to a whole number (halves to even); a value beyond the 16-bit whole
// numbers the dialog hands on is refused with a message.
std::optional<int> wholeValue(const QString& text, const QString& caption, QString& err)
{
    try {
        return num::toInt16(text);
    } catch (const Error&) {
        err += QStringLiteral("'") + caption
               + QStringLiteral("' is too large for a whole number (-32768 to 32767). Cannot create points list.\n");
        return std::nullopt;
    }
}

// A number written with "." decimals, as the other commands take them.
std::optional<double> plainNumber(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Writes the result of a list (the points file, or the listing) to out or the output file.
int writeResult(const Options& o, const PointList& list, const QString& listing, QByteArray& out, QString& err)
{
    const QByteArray bytes = o.listing ? num::fileBytes(listing) : pointsFileBytes(list);
    if (!o.output) {
        out += bytes;
        return 0;
    }
    try {
        if (o.listing)
            saveWholeFile(*o.output, bytes);
        else
            savePoints(list, *o.output);
    } catch (const Error& e) {
        err += QStringLiteral("An error occured while trying to save ") + *o.output + QStringLiteral(".\nERROR #")
               + QString::number(e.number()) + QStringLiteral(": ") + QString::fromStdString(e.description()) + u'\n';
        return 1;
    }
    return 0;
}

// generate --plan model: the values given, else those the points list dialog stored.
int runPlan(const Options& o, int clearance, SettingsStore& store, QByteArray& out, QString& err)
{
    const QString lead = QStringLiteral("starloom generate: ");
    PlanRequest request;
    request.clearance = clearance;

    const QString countText = o.count.value_or(keys::read(store, keys::planCount));
    const std::optional<double> count = plainNumber(countText);
    if (!count || *count != std::floor(*count) || *count < 6 || *count > 500) {
        err += lead + QStringLiteral("the number of positions (--count) must be a whole number from 6 to 500, not '")
               + countText + QStringLiteral("'\n");
        return 1;
    }
    request.count = static_cast<int>(*count);

    const QString mountText = o.mount.value_or(keys::read(store, keys::planMount));
    const std::optional<model::Mount> mount = mountFromName(mountText);
    if (!mount) {
        err += lead + QStringLiteral("the mount (--mount) is equatorial or altaz, not '") + mountText + QStringLiteral("'\n");
        return 1;
    }
    request.mount = *mount;

    const QString coverageText = o.coverage.value_or(keys::read(store, keys::planCoverage));
    const std::optional<double> coverage = plainNumber(coverageText);
    if (!coverage || *coverage <= 0 || *coverage > 180) {
        err += lead + QStringLiteral("the coverage (--coverage) must be degrees above 0 and at most 180, not '")
               + coverageText + QStringLiteral("'\n");
        return 1;
    }
    request.coverage = *coverage;

    const QString latitudeText = o.latitude.value_or(keys::read(store, keys::planLatitude));
    if (!latitudeText.trimmed().isEmpty()) {
        const std::optional<double> latitude = plainNumber(latitudeText);
        if (!latitude || std::fabs(*latitude) > 90) {
            err += lead + QStringLiteral("the latitude (--latitude) must be degrees from -90 to 90 (north positive), not '")
                   + latitudeText + QStringLiteral("'\n");
            return 1;
        }
        request.latitude = *latitude;
    }

    HeadlessView view;
    EnvHolder holder(view, store);
    const PlanOutcome outcome = planFromSettings(holder.env(), request);
    if (!outcome.ok) {
        err += lead + outcome.message + u'\n';
        return 1;
    }
    PointList list;
    fillPlannedList(outcome.plan, list);
    err += outcome.summary + u'\n';
    return writeResult(o, list, outcome.listing, out, err);
}

} // namespace

int runGenerate(const QStringList& args, SettingsStore& store, QByteArray& out, QString& err)
{
    Options o;
    if (const std::optional<QString> problem = parseArgs(args, o)) {
        err += QStringLiteral("starloom generate: ") + *problem + QStringLiteral("\n\nUsage: starloom ") + kUsage + u'\n';
        return 1;
    }

    const QStringList problems = checkValues(o);
    if (!problems.isEmpty()) {
        err += problems.join(u'\n') + u'\n';
        return 1;
    }
    const std::optional<int> density = wholeValue(o.density, QStringLiteral("Density factor"), err);
    const std::optional<int> altMin = wholeValue(o.altMin, QStringLiteral("Low alt limit"), err);
    const std::optional<int> altMax = wholeValue(o.altMax, QStringLiteral("High alt limit"), err);
    const std::optional<int> azMin = wholeValue(o.azMin, QStringLiteral("Low AZ limit"), err);
    const std::optional<int> azMax = wholeValue(o.azMax, QStringLiteral("High AZ limit"), err);
    if (!density || !altMin || !altMax || !azMin || !azMax)
        return 1;

    // The meridian clearance: as given, or the stored one (a stored text that is not a number
    // counts as the default 5, as at start-up).
    int clearance = 5;
    if (o.clearance) {
        std::optional<int> x;
        if (num::isNumeric(*o.clearance)) {
            const double v = num::roundHalfEven(num::toDouble(*o.clearance));
            if (v >= 1 && v <= 60)
                x = static_cast<int>(v);
        }
        if (!x) {
            err += QStringLiteral("'Meridian clearance' must be a whole number from 1 to 60. Cannot create points list.\n");
            return 1;
        }
        clearance = *x;
    } else {
        const QString stored = keys::read(store, keys::myMeridianClearance);
        try {
            clearance = num::isNumeric(stored) ? num::toInt16(stored) : 5;
        } catch (const Error&) {
            err += QStringLiteral("The stored meridian clearance '") + stored
                   + QStringLiteral("' is not a usable whole number. Give one with --clearance.\n");
            return 1;
        }
    }

    if (o.plan)
        return runPlan(o, clearance, store, out, err);

    GeneratorOptions gen;
    gen.meridianClearance = clearance;
    gen.eastFirst = o.eastFirst.value_or(true);
    gen.initActive = o.init.value_or(false);
    gen.initRadius = o.initRadius;

    HeadlessView view;
    MemorySettingsStore unused;  // the generator stores nothing
    EnvHolder holder(view, unused);
    Env& env = holder.env();
    env.st.trapErrors = true;

    PointList list;
    ListingHost host;
    const int result = generatePoints(env, list, host, gen, *density, *altMin, *altMax, *azMin, *azMax);
    for (const QString& box : view.boxes)
        err += asLines(box);
    if (result != 1)
        return 1;

    return writeResult(o, list, host.listing, out, err);
}

CommandInfo generateCommand()
{
    return CommandInfo{kUsage, [](const QStringList& args) {
                           const std::unique_ptr<SettingsStore> store = makePlatformStore();
                           QByteArray out;
                           QString err;
                           int status = runGenerate(args, *store, out, err);
                           QString why;
                           if (!out.isEmpty() && !writeStream(stdout, out, &why)) {
                               err += QStringLiteral("starloom generate: cannot write to standard output: ") + why + u'\n';
                               if (status == 0)
                                   status = 1;
                           }
                           writeStream(stderr, err.toLocal8Bit());
                           return status;
                       }};
}

} // namespace sl::cli
