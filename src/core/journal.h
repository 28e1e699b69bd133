#pragma once
// The journal: status pane and log file, message line, error pane with the error budget, the
// CSV results file and the unmapped-points file. Every write of a file opens, appends, closes.
#include <QString>

#include "core/livesettings.h"
#include "core/runstate.h"
#include "core/runview.h"

namespace sl {

inline constexpr const char* kLogFile = "starloom2.log";
inline constexpr const char* kCsvFile = "starloom2.csv";
inline constexpr const char* kUnmappedFile = "starloom_unmapped.dat";
inline const QString kCrLf = QStringLiteral("\r\n");

class Journal {
public:
    Journal(RunState& st, RunView& view, const LiveSettings& live) : st_(st), view_(view), live_(live) {}

    void statusMsg(const QString& text);  // pane, yield, log
    void showMsg(const QString& text);    // message line
    void errorMsg(const QString& text);   // error pane + separator + budget
    void checkMaxErrors();
    void writeLog(const QString& text);
    void writeCSV(const QString& mapNum, const QString& alt, const QString& az, const QString& imgNumber,
                  const QString& numStars, const QString& northAngle, const QString& ra, const QString& dec,
                  bool isMapped);
    void writeUnmapped(const QString& pointLine);  // the point line of the row that failed

    // Appends text to a journal file (opened for appending, created when missing, closed).
    // Throws sl::Error when the file cannot be opened or written.
    static void appendToFile(const QString& path, const QString& text);

    RunView& view() { return view_; }
    RunState& state() { return st_; }

private:
    RunState& st_;
    RunView& view_;
    const LiveSettings& live_;
};

} // namespace sl
