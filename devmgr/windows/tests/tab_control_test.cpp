// The page strip: twelve pages at most, where its pages lie, which tab a
// click selects, and its title strip.
#include <QtTest>
#include <algorithm>
#include <memory>

#include "devmgr/windows/TabControl.h"
#include "devmgr/windows/WindowColours.h"
#include "devmgr/windows/tests/window_test_support.h"

namespace {

// The page's window title becomes its tab's title, which sets the tab's width. The page starts
// without a parent.
QWidget* NewPage(const QString& title) {
  auto* page = new QWidget;
  page->setWindowTitle(title);
  return page;
}

}  // namespace

class TabControlTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aThirteenthPageIsRefusedAndNotShown() {
    TabControl tabs;
    tabs.resize(600, 300);
    tabs.show();
    // Each of the first twelve pages is accepted, and `AddPage` answers 1.
    for (int i = 0; i < 12; ++i) QCOMPARE(tabs.AddPage(NewPage(QString("Page %1").arg(i))), 1);
    // A refused page is left unparented, so the `unique_ptr` is what deletes it.
    std::unique_ptr<QWidget> thirteenth(NewPage("Thirteenth"));
    QCOMPARE(tabs.AddPage(thirteenth.get()), 0);
    QCOMPARE(tabs.PageCount(), 12);
    QVERIFY(thirteenth->parentWidget() == nullptr);
    QVERIFY(!thirteenth->isVisible());
    QCOMPARE(tabs.AddPage(nullptr), 0);
  }

  void pagesLieBetweenTheTitleStripAndTheTabsOnlyTheCurrentShown() {
    TabControl tabs;
    tabs.resize(400, 300);
    tabs.show();
    QCOMPARE(tabs.AddPage(NewPage("EEPROM")), 1);
    QCOMPARE(tabs.AddPage(NewPage("Firmware Update")), 1);
    // Pages sit one pixel in from each side and start at y 26. In a 400 × 300 strip a page spans
    // to (398, 274); after resizing to 500 × 350 it spans to (498, 324).
    QCOMPARE(tabs.Page(0)->geometry(), QRect(QPoint(1, 26), QPoint(398, 274)));
    QVERIFY(tabs.Page(0)->isVisible());
    QVERIFY(!tabs.Page(1)->isVisible());
    tabs.resize(500, 350);
    QCOMPARE(tabs.Page(1)->geometry(), QRect(QPoint(1, 26), QPoint(498, 324)));
    tabs.SelectPage(1);
    QVERIFY(!tabs.Page(0)->isVisible());
    QVERIFY(tabs.Page(1)->isVisible());
  }

  void aClickSelectsATabOnlyStrictlyInsideIt_data() {
    QTest::addColumn<int>("dx");  // from the second tab's left edge
    QTest::addColumn<int>("dy");  // from the strip's top
    QTest::addColumn<int>("selected");
    QTest::newRow("inside") << 5 << 5 << 1;
    QTest::newRow("on its left edge") << 0 << 5 << 0;
    QTest::newRow("on the strip's top") << 5 << 0 << 0;
    QTest::newRow("at tab height - 2") << 5 << -2 << 0;
    QTest::newRow("at tab height - 3") << 5 << -3 << 1;
  }
  void aClickSelectsATabOnlyStrictlyInsideIt() {
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(int, selected);
    TabControl tabs;
    tabs.resize(600, 300);
    tabs.show();
    tabs.AddPage(NewPage("EEPROM"));
    tabs.AddPage(NewPage("Firmware Update"));
    // A negative `dy` counts up from the bottom of the tab row. For example, -3 lands at `StripTop
    // + TabHeight - 3`, which still selects the tab, while -2 does not.
    const int y = dy >= 0 ? tabs.StripTop() + dy : tabs.StripTop() + tabs.TabHeight() + dy;
    QTest::mouseClick(&tabs, Qt::LeftButton, {}, QPoint(tabs.TabRect(1).left() + dx, y));
    QCOMPARE(tabs.CurrentPage(), selected);
  }

  void tabsAreAsWideAsTheirTitlesUntilTheRowIsFull() {
    TabControl tabs;
    tabs.resize(600, 300);
    tabs.AddPage(NewPage("EEPROM"));
    tabs.AddPage(NewPage("Firmware Update"));
    const int average = tabs.fontMetrics().averageCharWidth();
    // Four average characters more than the title, but never too narrow
    // for the title between its insets of one average character.
    const auto wide = [&](const QString& title) {
      // With an average width of 6, "EEPROM" takes (6 + 4) × 6 = 60 pixels, unless its advance
      // plus 14 is larger.
      return std::max((static_cast<int>(title.size()) + 4) * average,
                      tabs.fontMetrics().horizontalAdvance(title) + 2 * average + 2);
    };
    // The first tab starts 10 pixels in, and its rectangle is 7 pixels shorter than the tab
    // height.
    QCOMPARE(tabs.TabRect(0), QRect(10, tabs.StripTop(), wide("EEPROM"), tabs.TabHeight() - 7));
    QCOMPARE(tabs.TabRect(1).left(), 10 + wide("EEPROM"));
    QCOMPARE(tabs.TabRect(1).width(), wide("Firmware Update"));
    // For example, a font height of 14 gives 16 × 7 / 4 + 5 = 33.
    QCOMPARE(tabs.TabHeight(), (tabs.fontMetrics().height() + 2) * 7 / 4 + 5);
    tabs.resize(100, 300);
    // Once the titles no longer fit, the two tabs share the width less 30: (100 - 30) / 2 = 35
    // pixels each.
    QCOMPARE(tabs.TabRect(0).width(), (100 - 30) / 2);
    QCOMPARE(tabs.TabRect(1).width(), (100 - 30) / 2);
  }

  void theTitleStripAndTheTabRowHaveTheirColoursAndFrame() {
    TabControl tabs;
    tabs.resize(400, 300);
    tabs.AddPage(NewPage("EEPROM"));
    const QImage picture = window_test::Picture(&tabs);
    const QColor strip(0xF7, 0xF3, 0xE9);
    // `FromColorRef` takes red from the low byte, so 0xE9F3F7 becomes (F7, F3, E9).
    QCOMPARE(FromColorRef(0xE9F3F7), strip);
    // Grey pixels mark the frame's corners, its edge at y 25, and a line along the tab row's top.
    // The strip colour fills the space inside the frame.
    QCOMPARE(picture.pixelColor(0, 0), QColor(0x80, 0x80, 0x80));
    QCOMPARE(picture.pixelColor(0, 25), QColor(0x80, 0x80, 0x80));
    QCOMPARE(picture.pixelColor(399, 299), QColor(0x80, 0x80, 0x80));
    QCOMPARE(picture.pixelColor(2, 2), strip);
    QCOMPARE(picture.pixelColor(398, 24), strip);
    QCOMPARE(picture.pixelColor(200, tabs.StripTop()), QColor(0x80, 0x80, 0x80));
    QCOMPARE(picture.pixelColor(398, 298), strip);
    // The current tab is white.
    const QRect tab = tabs.TabRect(0);
    QCOMPARE(picture.pixelColor(tab.left() + 2, tab.top() + 2), QColor(Qt::white));
  }
};

WINDOW_TEST_CLASS(TabControlTest, "TabControl")
#include "tab_control_test.moc"
