#pragma once
// The pointing model window (Tools > "Pointing model..."): the basic pointing terms fitted to a
// pointing-model results file, as the report's table and its picture (the residuals on the sky
// chart, before and after the fit). It shows the file of the current journal folder, the one the
// last run wrote, unless the user chose another ("Open..."). Not modal: it may stay open during a
// run and, as a RunObserver, fits again whenever a position is solved. It fits one night (the
// file's last run unless the user picks another or all of them); a click on a position leaves it
// out of the fit, a click on its ring puts it back.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/env.h"
#include "core/runobserver.h"
#include "model/pointingfit.h"
#include "ui/modelchart.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace sl::ui {

class ModelWindow : public QWidget, public RunObserver {
    Q_OBJECT
public:
    explicit ModelWindow(Env& env, QWidget* parent = nullptr);
    ~ModelWindow() override;

    // RunObserver: a solved position of the file shown fits the model again; a run's start
    // follows the journal folder it writes to.
    void runStarted(int passes) override;
    void positionSolved(const QString& path) override;

    // The file shown: the chosen one, else the results file of the current CSV folder.
    QString file() const;
    // Shows a file of the user's choice; an empty path goes back to the run's file.
    void showFile(const QString& path);
    // Reads the file and fits again.
    void refresh();

    // The night shown: "" the file's last run (what "Run's file" shows: the run that just
    // ended), "*" every run, else a run's name.
    void showRun(const QString& run);
    QString shownRun() const { return run_; }
    // Leaves the record of a file line out of the fit, or puts it back (a click on its point).
    void toggleLine(int line);
    const std::vector<int>& excludedLines() const { return excluded_; }
    // The records of the night shown, as read.
    const std::vector<model::ModelRecord>& records() const { return records_; }

    const model::FitResult& result() const { return fit_; }
    QString reportText() const;
    QImage picture(int height) const;
    int refreshCount() const { return refreshes_; }

    // A run as the run box names it: its start (date and time, UTC) and its number of positions.
    static QString runCaption(const QString& run, const std::vector<model::ModelRecord>& records);

    using FileDialog = std::function<QString(bool save, const QString& suggested)>;
    void setFileDialog(FileDialog hook) { fileDialog_ = std::move(hook); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class Chart;
    void openFile();
    void chartClicked(const QSizeF& size, QPointF at);
    std::vector<ChartMark> leftOutMarks() const;
    void fillRuns(const QStringList& runs, const std::vector<model::ModelRecord>& all);
    // Keeps the window within its screen's available area (smaller where it must be).
    void fitToScreen();
    void savePicture();
    model::Mount chosenMount(const std::vector<model::ModelRecord>& records) const;

    Env& env_;
    QString chosen_;
    QString run_;
    std::vector<int> excluded_;
    std::vector<model::ModelRecord> records_;
    model::FitResult fit_;
    QString title_;
    QString text_;
    int refreshes_ = 0;
    Chart* chart_ = nullptr;
    QLabel* fileLabel_ = nullptr;
    QComboBox* mount_ = nullptr;
    QComboBox* runBox_ = nullptr;
    QCheckBox* j2000_ = nullptr;
    QPlainTextEdit* report_ = nullptr;
    QLabel* saved_ = nullptr;  // where Save picture wrote, or why it could not
    FileDialog fileDialog_;
};

} // namespace sl::ui
