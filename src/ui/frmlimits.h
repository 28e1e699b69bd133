#pragma once
// frmLimits, "Set Horizon Limits": the horizon limit line drawn with the mouse on a chart of
// altitude against azimuth, and the allowed azimuth range set by dragging two vertical bars.
// Every point of the line is a small red label (the family lblMasterPoint: "S" is index 0, "E"
// index 1, the others 2 upward, captioned with their number) that the user adds with the right
// button, drags, chooses with Shift and nudges with the keypad minus and plus keys. The window
// keeps the limit table in step with the labels and draws straight red lines between them.
//
// The main window's Tools menu "Set Limits" opens it modally (exec()). Every showing loads the
// stored line afresh; Done stores the table through loadLimits, Cancel (Escape) closes without
// storing and leaves the moves made so far in the table. Closing destroys the created labels.
//
// Geometry is kept in twips (15 to a pixel): x = 300 + 30 az, y = 4800 - 50 alt.
#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "core/env.h"
#include "limits/limittable.h"

class QFrame;
class QLabel;
class QPushButton;

namespace sl::ui {

class LimitsWindow : public QDialog {
    Q_OBJECT
public:
    LimitsWindow(Env& env, LimitTable& table, QWidget* parent = nullptr);

    static constexpr int kTwipsPerPixel = 15;
    static constexpr int kWidthTwips = 11400;
    static constexpr int kHeightTwips = 5415;
    // The row of the horizon file buttons (Import..., Export...) below Clear and Cancel.
    static constexpr int kHorizonRowTwips = 450;

    // The load reaction: reads the stored line into the table, places the bars and the labels
    // and draws the lines. Runs by itself each time the window is shown. A stored value that is
    // not a whole number is reported ("<step>", line break, "Error #: n - description") and the
    // window closes. Returns false then.
    bool load();

    // Draws a pure red line from each point's label centre to the next point's label centre,
    // rows 0 to 359 (row 360 is never drawn).
    void drawLines();
    // Paints the whole drawing surface over in grey 212: every drawn line goes, the controls stay.
    void eraseLines();
    // Moves the point of the label to row az at altitude alt. The label goes to the point less
    // the grab offset of the last point drag. Refused with "Duplicate point" when row az holds
    // another label's point. Returns whether the point moved.
    bool makeMoveReal(QLabel* label, std::int32_t alt, std::int32_t az);

    // Every message box of the window goes through here. The default shows a modal box with an
    // OK button; tests install their own to read the text.
    using MessageHook = std::function<void(const QString& text)>;
    void setMessageHook(MessageHook hook) { message_ = std::move(hook); }
    // The horizon files' open (save false) and save dialogs: the chosen path, empty on cancel.
    using FileDialog = std::function<QString(const QString& title, bool save)>;
    void setFileDialog(FileDialog hook) { fileDialog_ = std::move(hook); }

    // The point label with this index, or nullptr when there is none.
    QLabel* pointLabel(int index) const;
    int pointLabelCount() const { return pointLabelCount_; }
    int activeIndex() const { return activeIndex_.value_or(0); }
    int activeRow() const { return activeRow_.value_or(0); }
    // A control's place in twips (labels, bars and shades carry their exact twips; other
    // controls their pixel geometry times 15).
    static QRectF twipsOf(const QWidget* w);
    // The persistent drawing surface (in pixels) with the drawn lines.
    const QImage& surface() const { return surface_; }

public slots:
    void resetLimits();  // "Clear"
    void importHorizon();  // "Import...": the line from a horizon file, stored by Done
    void exportHorizon();  // "Export...": the interpolated line to a horizon file
    // Closes the window; the created labels and the drawn lines go with it.
    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // A drag under way: the dragged label or bar and where the mouse took hold of it.
    struct Drag {
        QWidget* source = nullptr;
        QPointF grab;     // twips inside the source
        QPointF current;  // mouse position in twips, for the outline
    };

    QLabel* createPointLabel(int index, const QString& caption, QPointF topLeft);
    void destroyCreatedLabels();
    void chartPress(Qt::MouseButton button, QPointF at);
    void pointLabelPress(QLabel* label, Qt::KeyboardModifiers mods, QPointF inside);
    void release(QPointF at);
    void dropAt(QPointF at);
    bool handleKey(QKeyEvent* event);
    int rowHolding(int labelIndex) const;
    void placeBars();
    void showMessage(const QString& text);
    QPointF twipsAt(QWidget* receiver, QPointF pos) const;

    Env& env_;
    LimitTable& table_;

    QFrame* lowBar_ = nullptr;     // frmazLowLimit
    QFrame* highBar_ = nullptr;    // frmazHighLimit
    QFrame* lowShade_ = nullptr;   // shpazLowLimit
    QFrame* highShade_ = nullptr;  // shpazHighLimit
    QLabel* status_ = nullptr;     // Label2
    QLabel* click_ = nullptr;      // Label1
    std::map<int, QLabel*> labels_;  // lblMasterPoint by index

    int pointLabelCount_ = 1;
    std::optional<int> activeIndex_;
    std::optional<int> activeRow_;
    double grabX_ = 0;  // twips inside the point label whose drag began last
    double grabY_ = 0;
    std::optional<Drag> drag_;
    bool loaded_ = false;

    QImage surface_;
    MessageHook message_;
    FileDialog fileDialog_;
};

} // namespace sl::ui
