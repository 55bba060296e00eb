// The pop-up help: its size from the text's length, and its end when the
// cursor leaves the item.
#include <QCursor>
#include <QtTest>

#include "devmgr/windows/ToolTip.h"
#include "devmgr/windows/tests/window_test_support.h"

class ToolTipTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aTextIsOneLineHighForEachFiftyCharactersBegun_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("lines");
    // Lines equal length / 50 + 1, so 0 → 1, 49 → 1, 50 → 2, and 120 → 3. Exactly fifty characters
    // already takes a second line.
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("49") << 49 << 1;
    QTest::newRow("50") << 50 << 2;
    QTest::newRow("120") << 120 << 3;
  }
  void aTextIsOneLineHighForEachFiftyCharactersBegun() {
    QFETCH(int, length);
    QFETCH(int, lines);
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    ToolTip tip(&owner, 0);
    tip.Show(QString(length, 'x'), QPoint(10, 10), QRect(0, 0, 300, 200));
    const QFontMetrics metrics(tip.font());
    // For example, a font height of 14 with 3 lines gives 3 × 16 + 2 = 50. The width is always 50
    // average characters plus 10, whatever the length of the text.
    QCOMPARE(tip.height(), lines * (metrics.height() + 2) + 2);
    QCOMPARE(tip.width(), 50 * metrics.averageCharWidth() + 10);
    QVERIFY(tip.isVisible());
    QCOMPARE(tip.pos(), owner.mapToGlobal(QPoint(10, 10)));
  }

  void itHidesOnceTheCursorLeavesTheItem() {
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    ToolTip tip(&owner, 0);
    QCursor::setPos(owner.mapToGlobal(QPoint(20, 20)));
    // The item's rectangle (10, 10, 50, 20) holds the cursor at (20, 20), so the tip stays up.
    tip.Show("a longer text than the cell shows", QPoint(20, 20), QRect(10, 10, 50, 20));
    QTest::qWait(20);
    QVERIFY(tip.isVisible());
    QCursor::setPos(owner.mapToGlobal(QPoint(200, 150)));
    // The cursor has now left the item. `QTRY` waits for the tip to hide, and hiding also empties
    // its text.
    QTRY_VERIFY(!tip.isVisible());
    QVERIFY(tip.Text().isEmpty());
  }
};

WINDOW_TEST_CLASS(ToolTipTest, "ToolTip")
#include "tooltip_test.moc"
