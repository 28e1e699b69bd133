#include "ui/screenfit.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace sl::ui {

GivingScrollArea::GivingScrollArea(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("scrollContent"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);  // no stop of its own in the tab order: its fields have them
    setWidget(content);
}

QSize GivingScrollArea::sizeHint() const
{
    const QSize inner = widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize(0, 0);
    const int f = 2 * frameWidth();
    // Room for the vertical scroll bar, so that a window cut short in height scrolls only up and
    // down, its fields keeping their whole width.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return inner + QSize(f + bar, f);
}

QSize GivingScrollArea::minimumSizeHint() const
{
    // Room for a line or two and the scroll bars.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int line = fontMetrics().height();
    return QSize(std::min(sizeHint().width(), 8 * line + bar), std::min(sizeHint().height(), 3 * line + bar));
}

QRect availableRoom(const QWidget* window)
{
    const QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
}

QSize frameExtra(QWidget* window)
{
    // The window system tells the frame once the window exists (some only once it is shown; the
    // frame counts as none until then).
    if (!window->testAttribute(Qt::WA_WState_Created))
        (void)window->winId();
    return (window->frameGeometry().size() - window->geometry().size()).expandedTo(QSize(0, 0));
}

void fitToScreen(QWidget* window, QSize wanted)
{
    if (!wanted.isValid())
        wanted = window->sizeHint();
    const QRect room = availableRoom(window);
    const QSize frame = frameExtra(window);
    const QSize most = (room.size() - frame).expandedTo(window->minimumSize());
    const QSize size = wanted.expandedTo(window->minimumSizeHint()).boundedTo(most).expandedTo(window->minimumSize());
    window->resize(size);
    // Inside the room: the top-left corner moves so that the frame fits where it can.
    QRect outer(window->pos(), size + frame);
    const int x = std::clamp(outer.left(), room.left(), std::max(room.left(), room.right() + 1 - outer.width()));
    const int y = std::clamp(outer.top(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != outer.topLeft())
        window->move(x, y);
}

} // namespace sl::ui
