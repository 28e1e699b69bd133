// A points file as anyone may hand it over: loading never crashes, whatever loads has one row a
// line, the run's cutting of each row (number, azimuth, altitude) never fails, and the pending
// rows saved and loaded again are the same rows.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/env.h"
#include "core/numbers.h"
#include "fuzzsupport.h"
#include "points/pointline.h"
#include "points/pointsfile.h"

using namespace sl;

namespace {

class Window : public LoaderWindow, public GoToList {
public:
    explicit Window(QString path) : path_(std::move(path)) {}
    std::optional<QString> openFileDialog(const FileDialogSetup&) override { return path_; }
    void setRunButtonsEnabled(bool on) override { enabled = on; }
    GoToList& goToList() override { return *this; }
    void clear() override { entries = 0; }
    void addEntries(const QStringList& e) override { entries += int(e.size()); }
    void selectFirst() override {}
    bool enabled = false;
    int entries = 0;

private:
    QString path_;
};

bool load(PointList& list, Window& window)
{
    fuzz::NullView view;
    MemorySettingsStore store;
    EnvHolder holder(view, store);
    loadInputFile(holder.env(), list, window);
    return window.enabled;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("points.dat"));
    const QByteArray input = fuzz::bytes(data, size);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(input) != input.size())
            return 0;
    }
    static PointList list;
    Window window(path);
    if (!load(list, window))
        return 0;
    SL_FUZZ_CHECK(list.pointCount >= 1 && list.pointCount <= PointList::kRows, "rows loaded");
    SL_FUZZ_CHECK(window.entries == list.pointCount, "one go-to entry a row");
    for (int r = 0; r < list.pointCount; ++r) {
        const QString& line = list.line(r);
        SL_FUZZ_CHECK(!line.contains(u'\n'), "a row is one line");
        QString az, alt;
        getCoordinates(line, az, alt);
        (void)num::leadingInteger(line.mid(5, 7));
        (void)goToEntry(r, line);
        if (num::isNumeric(az))
            (void)num::roundHalfEven(num::toDouble(az), 2);
    }

    // Save the pending rows and load them again.
    const QString again = dir.filePath(QStringLiteral("again.dat"));
    savePoints(list, again);
    static PointList second;
    Window window2(again);
    const int pending = std::min(list.pointCount, PointList::kLastVisited + 1);
    if (!load(second, window2)) {
        SL_FUZZ_CHECK(pending == 0, "a saved list loads");
        return 0;
    }
    SL_FUZZ_CHECK(second.pointCount == pending, "the saved list has every pending row");
    for (int r = 0; r < pending; ++r)
        SL_FUZZ_CHECK(second.line(r) == list.line(r), "a saved row loads as it was");
    return 0;
}
