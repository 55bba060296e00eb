// Pieces of the windows' tests: the registry of Qt Test classes the test
// program runs one at a time, acting on a modal dialog once its own loop
// shows it, and reading pixels of a window as it paints itself.
#pragma once

#include <QColor>
#include <Qt>
#include <QImage>
#include <QRect>
#include <functional>

class QWidget;

namespace window_test {

using TestRun = int (*)(int argc, char** argv);
// Makes the class available as the program's argument `name`.
bool Register(const char* name, TestRun run);
int Run(const char* name, int argc, char** argv);

// `act` runs on the next modal dialog as soon as it is shown.
void WhenModal(std::function<void(QWidget*)> act);

// The mouse moved to `point` of `widget` with `buttons` held: the cursor
// there (windows it enters and leaves hear of it) and a move to the widget.
void MoveMouse(QWidget* widget, const QPoint& point, Qt::MouseButtons buttons = Qt::NoButton);

// The widget as it paints itself now.
QImage Picture(QWidget* widget);
// The smallest rectangle holding every pixel of `colour`; empty when none.
QRect PixelsOf(const QImage& image, const QColor& colour, const QRect& within = {});

}  // namespace window_test

#define WINDOW_TEST_CLASS(Class, Name)                                  \
  namespace {                                                           \
  int Run##Class(int argc, char** argv) {                               \
    Class test;                                                         \
    return QTest::qExec(&test, argc, argv);                             \
  }                                                                     \
  const bool registered##Class = window_test::Register(Name, Run##Class); \
  }
