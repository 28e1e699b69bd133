#include "ui/frmpec.h"
#include "ui/controls.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "core/numbers.h"

namespace sl::ui {

namespace {

constexpr int kWidthTwips = 11970;
constexpr int kHeightTwips = 4170;
const QColor kPlotBack(212, 212, 212);
const QColor kPastedColour(255, 128, 128);


// Clips the segment to the rectangle (Liang-Barsky). Returns false when nothing is left.
// Keeps the painter away from coordinates far outside the window (huge pasted values).
bool clip(QLineF& line, const QRectF& r)
{
    const double x0 = line.x1(), y0 = line.y1();
    const double dx = line.dx(), dy = line.dy();
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - r.left(), r.right() - x0, y0 - r.top(), r.bottom() - y0};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    line = QLineF(x0 + t0 * dx, y0 + t0 * dy, x0 + t1 * dx, y0 + t1 * dy);
    return true;
}




} // namespace

PecWindow::PecWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)  // no control box
{
    setObjectName(QStringLiteral("frmPEC"));
    setWindowTitle(QStringLiteral("Generate Paramount PEC curve"));
    setModal(true);
    setFixedSize(kWidthTwips / kTwipsPerPixel, kHeightTwips / kTwipsPerPixel);

    makeLabel(this, "Label2", "Phase", twips(300, 360, 855, 255));
    phase_ = makeBox(this, "Text2", twips(1260, 360, 795, 285));
    makeLabel(this, "Label3", "Amplitude", twips(240, 780, 915, 255));
    amplitude_ = makeBox(this, "Text3", twips(1260, 780, 795, 285));
    makeLabel(this, "Label7", "Offset", twips(240, 1260, 915, 255));
    offset_ = makeBox(this, "txtOffset", twips(1260, 1200, 795, 285));

    auto* generateButton = makeButton(this, "Command1", "Generate PEC", twips(780, 1800, 1275, 495));
    copyButton_ = makeButton(this, "Command3", "Copy", twips(780, 2460, 555, 495));
    auto* pasteButton = makeButton(this, "Command4", "Paste", twips(1500, 2460, 555, 495));
    auto* closeButton = makeButton(this, "Command2", "Close", twips(780, 3180, 1275, 495));

    // The number of samples and the phase step are fixed: their fields are never shown.
    makeLabel(this, "Label1", "Samples", twips(7800, 3720, 855, 255))->hide();
    samples_ = makeBox(this, "Text1", twips(8760, 3720, 795, 285));
    samples_->hide();
    makeLabel(this, "Label4", "Wavelength", twips(9480, 3720, 1155, 255))->hide();
    step_ = makeBox(this, "Text5", twips(10740, 3720, 1095, 285));
    step_->hide();

    QFont big = font();
    big.setPointSize(12);
    big.setBold(true);
    makeLabel(this, "Label5", "+2", twips(2400, 780, 495, 255))->setFont(big);
    makeLabel(this, "Label6", "-2", twips(2400, 3000, 495, 255))->setFont(big);

    connect(generateButton, &QPushButton::clicked, this, &PecWindow::generate);
    connect(copyButton_, &QPushButton::clicked, this, &PecWindow::copy);
    connect(pasteButton, &QPushButton::clicked, this, &PecWindow::paste);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    message_ = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Starloom II"), text, QMessageBox::Ok, this);
        box.exec();
    };
    reset();
}

void PecWindow::reset()
{
    const pec::Params initial;
    phase_->setText(num::text(initial.phase));
    amplitude_->setText(num::text(initial.amplitude));
    offset_->setText(num::text(initial.offset));
    samples_->setText(num::text(initial.samples));
    step_->setText(num::text(initial.step));
    curve_.assign(pec::kRoom, 0.0);
    pasted_ = QStringList(pec::kRoom, QString());
    surface_ = QImage(size(), QImage::Format_RGB32);
    surface_.fill(palette().color(QPalette::Window));
    copyButton_->setEnabled(true);
    update();
}

void PecWindow::done(int result)
{
    QDialog::done(result);
    reset();  // the window's data ends with it
}

void PecWindow::showMessage(const QString& text)
{
    if (message_)
        message_(text);
}

void PecWindow::eraseLines()
{
    QPainter p(&surface_);
    p.fillRect(twips(3000, 0, 12000 - 3000, 6000), kPlotBack);
    update();
}

void PecWindow::drawSegments(const std::vector<pec::Segment>& segments, const QColor& colour)
{
    QPainter p(&surface_);
    QPen pen(colour);
    pen.setCosmetic(true);
    pen.setWidth(1);
    p.setPen(pen);
    p.scale(1.0 / kTwipsPerPixel, 1.0 / kTwipsPerPixel);
    // Values far off the plot still draw their visible part: clip in twips around the window.
    const QRectF bounds(-15000, -15000, 45000, 35000);
    auto y = [](double v) { return std::clamp(valueY(v), -1e12, 1e12); };
    for (const auto& s : segments) {
        QLineF line(sampleX(s.x1), y(s.y1), sampleX(s.x2), y(s.y2));
        if (clip(line, bounds))
            p.drawLine(line);
    }
    update();
}

void PecWindow::drawCurves(bool showPEC)
{
    QString problem;
    const auto params =
        pec::readParams(phase_->text(), amplitude_->text(), offset_->text(), samples_->text(), step_->text(), &problem);
    if (!params) {
        showMessage(problem);
        return;
    }
    const auto values = pec::curve(*params);
    if (!values) {
        showMessage(QStringLiteral("Overflow: Amplitude and Offset give samples too large to hold."));
        return;
    }
    std::copy(values->begin(), values->end(), curve_.begin());

    eraseLines();
    drawSegments(pec::pastedSegments(pasted_, params->samples), kPastedColour);
    if (showPEC)
        drawSegments(pec::generatedSegments(curve_, params->samples), palette().color(QPalette::WindowText));
    copyButton_->setEnabled(true);
}

void PecWindow::generate() { drawCurves(true); }

void PecWindow::copy()
{
    const auto params =
        pec::readParams(phase_->text(), amplitude_->text(), offset_->text(), samples_->text(), step_->text(), nullptr);
    const int n = params ? params->samples : pec::kSamples;
    const std::vector<double> values(curve_.begin(), curve_.begin() + n);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(pec::curveText(values));
}

void PecWindow::paste()
{
    const auto parts = pec::splitPasted(QGuiApplication::clipboard()->text());
    if (!parts) {
        showMessage(QString::fromLatin1(pec::kPasteRefused));
        return;
    }
    for (int i = 0; i < pec::kSamples; ++i)
        pasted_[i] = (*parts)[i];
    drawCurves(false);
}

void PecWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, surface_);
    // The line controls lie above the drawing surface.
    QPen pen(palette().color(QPalette::WindowText));
    pen.setCosmetic(true);
    p.setPen(pen);
    p.scale(1.0 / kTwipsPerPixel, 1.0 / kTwipsPerPixel);
    p.drawLine(QLineF(3000, 180, 3000, 3960));    // Line1, the vertical axis
    p.drawLine(QLineF(3000, 1980, 11800, 1980));  // Line2, the zero line
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.drawLine(QLineF(3000, 900, 11800, 900));    // Line3, upper reference
    p.drawLine(QLineF(3000, 3120, 11800, 3120));  // Line4, lower reference
}

} // namespace sl::ui
