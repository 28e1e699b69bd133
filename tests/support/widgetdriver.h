#pragma once
// Driving a window in a widget test: its controls found by objectName, buttons clicked, text
// typed into a box the way a user does.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace sl::test {

// The window's control of that name; a missing control ends the test program at once.
template <typename T = QWidget>
T* control(const QWidget* window, const char* name)
{
    T* c = window->findChild<T*>(QString::fromLatin1(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

inline void clickButton(const QWidget* window, const char* name)
{
    QTest::mouseClick(control<QPushButton>(window, name), Qt::LeftButton);
}

// Replaces the box's text by typing, so that every edit reaction runs.
inline void typeInto(const QWidget* window, const char* box, const QString& text)
{
    auto* e = control<QLineEdit>(window, box);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
    QCOMPARE(e->text(), text);
}

} // namespace sl::test
