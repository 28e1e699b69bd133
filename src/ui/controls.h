#pragma once
// Building blocks of the windows: geometry given in twips (15 twips make one pixel at 96 dots
// per inch) and controls created with their objectName, the name tests find them by.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>

namespace sl::ui {

inline constexpr int kTwipsPerPixel = 15;

// A rectangle given in twips, in pixels.
inline QRect twips(int left, int top, int width, int height)
{
    const int t = kTwipsPerPixel;
    return QRect(left / t, top / t, width / t, height / t);
}

// A right-aligned caption.
inline QLabel* makeLabel(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* l = new QLabel(QString::fromLatin1(caption), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return l;
}

inline QLineEdit* makeBox(QWidget* parent, const char* name, QRect geometry)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(geometry);
    return e;
}

inline QCheckBox* makeCheck(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* c = new QCheckBox(QString::fromLatin1(caption), parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setGeometry(geometry);
    return c;
}

// A button that Enter in a field does not press.
inline QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
}

} // namespace sl::ui
