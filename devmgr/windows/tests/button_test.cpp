// The owner-drawn button: where its icon stands, its double click, and its
// hot colours while the mouse is over it.
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include "devmgr/windows/Button.h"
#include "devmgr/windows/tests/window_test_support.h"

namespace {

// The icon's side in pixels; the expected rectangles below are worked out from it.
constexpr int kIcon = 16;

// A solid red icon, so that the icon's place can be read from the red pixels in the button's
// picture.
QIcon RedIcon() {
  QPixmap pixmap(kIcon, kIcon);
  pixmap.fill(Qt::red);
  return QIcon(pixmap);
}

}  // namespace

class ButtonTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void theIconStandsWhereItsAlignmentAndTheTextPutIt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("icon");
    // Without text the icon is centred both ways, whatever its alignment.
    QTest::newRow("no text, left") << "" << 0 << QSize(60, 40) << QRect(22, 12, kIcon, kIcon);
    // Centred: (60 − 16) / 2 = 22 across and (40 − 16) / 2 = 12 down.
    QTest::newRow("no text, above") << "" << 1 << QSize(60, 40) << QRect(22, 12, kIcon, kIcon);
    // Odd size: (41 − 16) / 2 = 12 and (27 − 16) / 2 = 5, with the half pixel dropped.
    QTest::newRow("no text, right, odd size") << "" << 2 << QSize(41, 27) << QRect(12, 5, kIcon, kIcon);
    // With text: at the margin on its side, centred on the other axis.
    QTest::newRow("text, left") << "Go" << 0 << QSize(80, 40) << QRect(3, 12, kIcon, kIcon);
    // Above: x = (80 − 16) / 2 = 32, and y sits at the 3-pixel margin.
    QTest::newRow("text, above") << "Go" << 1 << QSize(80, 60) << QRect(32, 3, kIcon, kIcon);
    // Right: 80 − 3 − 16 = 61.
    QTest::newRow("text, right") << "Go" << 2 << QSize(80, 40) << QRect(61, 12, kIcon, kIcon);
  }
  void theIconStandsWhereItsAlignmentAndTheTextPutIt() {
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(QSize, size);
    QFETCH(QRect, icon);
    Button button(text);
    button.SetIcon(RedIcon(), kIcon, kIcon);
    // The alignment column is cast straight to Button::IconAlignment; 0, 1 and 2 are the rows'
    // left, above and right.
    button.SetIconAlignment(static_cast<Button::IconAlignment>(alignment));
    button.resize(size);
    QCOMPARE(window_test::PixelsOf(window_test::Picture(&button), Qt::red), icon);
  }

  void aDoubleClickFiresTheCommandTwice() {
    Button button("Start");
    button.resize(80, 30);
    button.show();
    QSignalSpy clicked(&button, &QPushButton::clicked);
    // What a double click brings: press, release, double click, release.
    const QPoint at(40, 15);
    QTest::mouseClick(&button, Qt::LeftButton, {}, at);
    QTest::mouseDClick(&button, Qt::LeftButton, {}, at);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, at);
    // Two signals: one for the plain click and one for the double click that follows it.
    QCOMPARE(clicked.count(), 2);
  }

  void leavingAHotButtonRestoresItsColours() {
    QWidget window;
    window.resize(200, 100);
    auto* button = new Button({}, &window);
    button->setGeometry(10, 10, 60, 30);
    button->SetColours(Button::kHotPair, Qt::green, Qt::black);
    button->SetColours(Button::kBackgroundPair, Qt::blue, Qt::black);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint centre(30, 15);
    // Before any hover, the centre shows the background pair's first colour.
    QCOMPARE(window_test::Picture(button).pixelColor(centre), QColor(Qt::blue));
    window_test::MoveMouse(button, centre);
    // QTRY_VERIFY polls, because the hover arrives through the event loop rather than at once.
    QTRY_VERIFY(button->Hot());
    QCOMPARE(window_test::Picture(button).pixelColor(centre), QColor(Qt::green));
    // Out of the window: the button hears the mouse leave.
    window_test::MoveMouse(&window, QPoint(-50, -50));
    QTRY_VERIFY(!button->Hot());
    QCOMPARE(window_test::Picture(button).pixelColor(centre), QColor(Qt::blue));
  }

  void withoutHoverTrackingTheButtonNeverTurnsHot() {
    QWidget window;
    window.resize(200, 100);
    auto* button = new Button({}, &window);
    button->setGeometry(10, 10, 60, 30);
    button->SetTrackHover(false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window_test::MoveMouse(button, QPoint(30, 15));
    // The short wait gives any hover event time to arrive before the check.
    QTest::qWait(20);
    QVERIFY(!button->Hot());
  }
};

WINDOW_TEST_CLASS(ButtonTest, "Button")
#include "button_test.moc"
