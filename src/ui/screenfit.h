#pragma once
// Windows that fit the screen they open on: a window whose controls need more room than the
// screen has (a small screen, or a large scale factor) opens within the screen's available
// area and can be made smaller; its contents then scroll.
#include <QScrollArea>
#include <QSize>

class QWidget;

namespace sl::ui {

// A scroll area that asks for the whole size of its contents (a plain scroll area asks for a
// size bounded by its font) and gives down to a small minimum, scrolling what no longer fits.
class GivingScrollArea : public QScrollArea {
public:
    explicit GivingScrollArea(QWidget* content, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// The available area of the screen the window is on (or would open on), in its coordinates.
QRect availableRoom(const QWidget* window);

// The width and height the window system's frame adds to the window (none where it does not say).
QSize frameExtra(QWidget* window);

// Resizes a top-level window to `wanted` (its natural size; by default its size hint) but no
// larger than the available area of its screen, its frame included, and moves it inside that
// area when it lies partly outside.
void fitToScreen(QWidget* window, QSize wanted = QSize());

} // namespace sl::ui
