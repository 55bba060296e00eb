/*
 * Registers Qt Test classes by name and runs one chosen by name. A watcher closes any modal dialog
 * left standing too long and turns that into a failure. Other helpers act on the next shown modal
 * widget through a self-deleting polling timer, move the mouse with a real cursor position plus a
 * sent move event, and grab a widget's image to find a colour's bounding rectangle.
 */
#include "devmgr/windows/tests/window_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>

namespace window_test {

namespace {

// A function-local static is constructed on first use, so WINDOW_TEST_CLASS registrations run from
// other files' static initializers find it ready whatever the initialization order.
std::map<std::string, TestRun>& Classes() {
  static std::map<std::string, TestRun> classes;
  return classes;
}

constexpr int kModalPollMs = 5;
constexpr int kUnansweredPollMs = 250;
// 90 s, below WaitFor's default limit of 120 s.
constexpr qint64 kUnansweredLimitMs = 90'000;

// A modal dialog that a test leaves unanswered would hold the program until
// its time-out runs out: one standing that long is closed, named, and the
// class fails.
class UnansweredDialogs {
 public:
  UnansweredDialogs() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(kUnansweredPollMs);
  }
  bool Seen() const { return seen_; }

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    // Any change of modal widget, including to none, restarts the clock; only the same non-null
    // widget standing 90 s is closed.
    if (modal != current_) {
      current_ = modal;
      since_.start();
      return;
    }
    if (modal == nullptr || since_.elapsed() < kUnansweredLimitMs) return;
    seen_ = true;
    qWarning("an unanswered dialog \"%s\" (%s) was closed", qPrintable(modal->windowTitle()),
             modal->metaObject()->className());
    // Restarting the clock makes a dialog that refuses to close be retried after another 90 s, not
    // on every 250 ms poll.
    since_.start();
    if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->escapeButton() != nullptr)
      box->escapeButton()->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }

  QTimer timer_;
  // A QPointer turns a deleted dialog into null rather than a dangling pointer.
  QPointer<QWidget> current_;
  QElapsedTimer since_;
  bool seen_ = false;
};

}  // namespace

bool Register(const char* name, TestRun run) {
  // A duplicate name replaces the earlier entry; returning true lets the macro initialize a
  // namespace-scope constant.
  Classes()[name] = run;
  return true;
}

int Run(const char* name, int argc, char** argv) {
  const auto found = Classes().find(name);
  if (found == Classes().end()) return 2;
  UnansweredDialogs watch;
  const int failed = found->second(argc, argv);
  // The test's failure count wins. Otherwise a closed dialog gives 1: qExec returning 0 with a
  // dialog closed yields 1.
  return failed != 0 ? failed : watch.Seen() ? 1 : 0;
}

void WhenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(kModalPollMs);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start();
}

void MoveMouse(QWidget* widget, const QPoint& point, Qt::MouseButtons buttons) {
  const QPoint global = widget->mapToGlobal(point);
  QCursor::setPos(global);
  QMouseEvent move(QEvent::MouseMove, point, global, Qt::NoButton, buttons, Qt::NoModifier);
  // The event is sent synchronously, with `point` in widget coordinates.
  QApplication::sendEvent(widget, &move);
}

QImage Picture(QWidget* widget) { return widget->grab().toImage(); }

QRect PixelsOf(const QImage& image, const QColor& colour, const QRect& within) {
  const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
  QRect found;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (image.pixelColor(x, y).rgb() == colour.rgb()) found |= QRect(x, y, 1, 1);
  return found;
}

}  // namespace window_test
