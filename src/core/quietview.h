#pragma once
// A RunView with no window behind it: every pane, label and button change is dropped and
// message boxes are collected in `boxes`. The headless commands that need no status output
// (generate, horizon) and the benchmarks build on it.
#include <QStringList>

#include "core/clock.h"
#include "core/runview.h"

namespace sl {

class QuietRunView : public RunView {
public:
    void appendStatus(const QString&) override {}
    void clearStatus() override {}
    void replaceStatus(const QString&) override {}
    void appendErrors(const QString&) override {}
    void clearErrors() override {}
    void setMessage(const QString&) override {}
    void setStatusHeading(const QString&) override {}
    void setErrorHeading(const QString&) override {}
    void setCaption(const QString&) override {}
    void setGoEnabled(bool) override {}
    void setRunButtonsEnabled(bool) override {}
    void messageBox(const QString& text) override { boxes << text; }
    void yield() override {}
    void startSettleTimer(int) override {}
    void stopSettleTimer() override {}
    QDateTime now() const override { return localNow(); }

    QStringList boxes;
};

} // namespace sl
