#include "devmgr/windows/tests/window_test_support.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <map>
#include <string>

namespace window_test {

namespace {

std::map<std::string, TestRun>& Classes() {
  static std::map<std::string, TestRun> classes;
  return classes;
}

constexpr int kModalPollMs = 5;

}  // namespace

bool Register(const char* name, TestRun run) {
  Classes()[name] = run;
  return true;
}

int Run(const char* name, int argc, char** argv) {
  const auto found = Classes().find(name);
  return found == Classes().end() ? 2 : found->second(argc, argv);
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
