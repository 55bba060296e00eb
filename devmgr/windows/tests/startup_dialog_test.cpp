// The start-up dialog over rows as the firmware update page fills them: its
// columns, which buttons the rows offer, "/h" centring the enabled ones, and
// closing it; and which runs of "Varnis.exe" show windows at all.
#include <QPushButton>
#include <QtTest>
#include <algorithm>
#include "devmgr/windows/InfoListEditors.h"
#include <QLabel>
#include <cstring>

#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/StartupDlg.h"
#include "devmgr/windows/VarnisWindows.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"

namespace {

using varnis_window_test::WhenShown;

// Builds one start-up dialog row: `snprintf` cuts each text to its field's size, and the state
// text follows the update flag. The status word and "same as active" flag default to 0, which
// leaves the dialog without its INI column.
STARTUP_DLG_INFO Row(const char* name, std::uint32_t update, std::uint32_t several, std::uint32_t status = 0,
                     std::uint32_t sameAsActive = 0) {
  STARTUP_DLG_INFO row{};
  std::snprintf(row.name, sizeof row.name, "%s", name);
  // The serial comes from the name's length. Both names used here are 16 characters, so both rows
  // get 0x1234 + 16 = 0x1244, printed as "A0001244".
  std::snprintf(row.serial, sizeof row.serial, "A%07X", 0x1234 + static_cast<unsigned>(std::strlen(name)));
  std::snprintf(row.configuration, sizeof row.configuration, "Standard");
  std::snprintf(row.state, sizeof row.state, "%s", update != 0 ? "Update Required" : "Update Not Required");
  std::snprintf(row.information, sizeof row.information, "Cannot Connect To Device");
  row.updateRequiredFlags = update;
  row.moreThanOneConfiguration = several;
  row.boardStatusWord = status;
  row.selectedIndexEqualsActive = sameAsActive;
  return row;
}

QStringList Titles(InfoListView* list) {
  QStringList titles;
  // Reads each column's title from the header model, so the titles compared are the ones the
  // header actually shows.
  for (int c = 0; c < list->ColumnCount(); ++c) titles << list->Header()->model()->headerData(c, Qt::Horizontal).toString();
  return titles;
}

QList<int> Widths(InfoListView* list) {
  QList<int> widths;
  // Leaves out the last column, so the expected width lists have one entry fewer than the titles.
  for (int c = 0; c < list->ColumnCount() - 1; ++c) widths << list->ColumnWidth(c);
  return widths;
}

// The columns' widths given, each widened where its title needs more.
QList<int> AtLeastTitles(InfoListView* list, QList<int> widths) {
  // A set width only ever grows. For example, 90 with a title needing 104 pixels becomes 104, and
  // 225 with a title needing 40 stays 225.
  for (int c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], list->TitleWidth(c));
  return widths;
}

}  // namespace

class StartupDialogTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Both rows have status word 0, so the dialog shows five columns and "Status" gets 225 pixels.
  void withoutABoardStatusWordTheListHasFiveColumnsAndStatus225Wide() {
    const STARTUP_DLG_INFO rows[] = {Row("Tramond-CL_RZ6_1", 1, 0), Row("Tramond-CL_RZ6_2", 0, 0)};
    StartupDlg dialog(rows, false, "1.0.0.100");
    QCOMPARE(Titles(dialog.List()), (QStringList{"Device", "Serial Number", "Configuration", "Status", "State"}));
    // Four widths for five columns, because `Widths` skips the last column.
    QCOMPARE(Widths(dialog.List()), AtLeastTitles(dialog.List(), {125, 90, 255, 225}));
    InfoListModel& model = dialog.List()->Model();
    // `RowCount` is unsigned, hence `2u`.
    QCOMPARE(model.RowCount(), 2u);
    QCOMPARE(QString::fromStdString(model.Text(0, 0)), QString("Tramond-CL_RZ6_1"));
    QCOMPARE(QString::fromStdString(model.Text(1, 1)), QString::fromLatin1(rows[1].serial));
    QCOMPARE(QString::fromStdString(model.Text(0, 2)), QString("Standard"));
    QCOMPARE(QString::fromStdString(model.Text(0, 3)), QString("Update Required"));
    QCOMPARE(QString::fromStdString(model.Text(1, 4)), QString("Cannot Connect To Device"));
  }

  void aBoardStatusWordAddsTheIniConfigurationColumn() {
    // The first row's nonzero status word brings in a sixth column. Its text is "Yes" for the row
    // with both flags 1 and "Manual Override" for the row with both 0.
    const STARTUP_DLG_INFO rows[] = {Row("Tramond-CL_RZ6_1", 1, 0, 1, 1), Row("Tramond-CL_RZ6_2", 1, 0, 0, 0)};
    StartupDlg dialog(rows, false, "1.0.0.100");
    QCOMPARE(Titles(dialog.List()),
             (QStringList{"Device", "Serial Number", "Configuration", "INI Configuration", "Status", "State"}));
    // With the 105-pixel INI column added, "Status" narrows from 225 to 120. The last column,
    // "State", is again left out.
    QCOMPARE(Widths(dialog.List()), AtLeastTitles(dialog.List(), {125, 90, 255, 105, 120}));
    InfoListModel& model = dialog.List()->Model();
    QCOMPARE(QString::fromStdString(model.Text(0, 3)), QString("Yes"));
    QCOMPARE(QString::fromStdString(model.Text(1, 3)), QString("Manual Override"));
    QCOMPARE(QString::fromStdString(model.Text(1, 4)), QString("Update Required"));
    // The information goes into the last column, "State".
    QCOMPARE(QString::fromStdString(model.Text(1, 5)), QString("Cannot Connect To Device"));
  }

  void theCaptionTitleAndVersionLines() {
    // With no rows at all, the caption and both labels still come from the version string. The
    // labels are found by their object names.
    StartupDlg dialog({}, false, "7.3.5.11");
    QCOMPARE(dialog.windowTitle(), QString("Marvanti Brenk Device Manager"));
    QCOMPARE(dialog.findChild<QLabel*>("text1021")->text(), QString("Marvanti Brenk Device Manager"));
    QCOMPARE(dialog.findChild<QLabel*>("text1022")->text(), QString("Version: 7.3.5.11"));
  }

  void withHTheButtonsTheRowsAllowAreCentred24PixelsApart_data() {
    QTest::addColumn<uint>("update");
    QTest::addColumn<uint>("several");
    QTest::addColumn<QStringList>("shown");
    // Each case sets the update flag on the first row and "several configurations" on the second,
    // and lists the visible buttons in left-to-right order. With only several configurations,
    // Cancel is hidden too.
    QTest::newRow("no row allows an update: Cancel alone") << 0u << 0u << QStringList{"Cancel"};
    QTest::newRow("an update required") << 1u << 0u << QStringList{"Automatic", "Cancel"};
    QTest::newRow("several configurations") << 0u << 1u << QStringList{"Manual"};
    QTest::newRow("both") << 1u << 1u << QStringList{"Automatic", "Manual", "Cancel"};
  }
  void withHTheButtonsTheRowsAllowAreCentred24PixelsApart() {
    QFETCH(uint, update);
    QFETCH(uint, several);
    QFETCH(QStringList, shown);
    const STARTUP_DLG_INFO rows[] = {Row("Tramond-CL_RZ6_1", update, 0), Row("Tramond-CL_RZ6_2", 0, several)};
    // The true argument is the "/h" case the test's name refers to, where the visible buttons are
    // centred.
    StartupDlg dialog(rows, true, "1.0.0.100");
    dialog.show();
    // Waits until the window is exposed, so the button geometry read below is the laid-out one.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QList<QPushButton*> visible;
    // Checks the buttons in the order Automatic, Manual, Cancel, so `texts` comes out in display
    // order.
    for (QPushButton* button : {dialog.AutomaticButton(), dialog.ManualButton(), dialog.CancelButton()})
      if (button->isVisible()) visible << button;
    QStringList texts;
    for (QPushButton* button : visible) {
      texts << button->text();
      QVERIFY(button->isEnabled());
      // Compares against Manual even when Manual is hidden, so every visible button must share its
      // size and row.
      QCOMPARE(button->size(), dialog.ManualButton()->size());
      QCOMPARE(button->y(), dialog.ManualButton()->y());
    }
    QCOMPARE(texts, shown);
    for (int i = 1; i < visible.size(); ++i)
      QCOMPARE(visible[i]->x() - visible[i - 1]->geometry().right() - 1, StartupDlg::kButtonGap);
    const int left = visible.front()->x();
    const int right = dialog.width() - 1 - visible.back()->geometry().right();
    // The margins on the left and right may differ by one pixel, which allows for an odd leftover
    // width.
    QVERIFY(std::abs(left - right) <= 1);
  }

  void eachButtonEndsTheDialogWithItsIdAndClosingItWith1017_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("answer");
    QTest::newRow("Automatic") << "button1016" << kStartupAutomatic;
    QTest::newRow("Manual") << "button1005" << kStartupManual;
    QTest::newRow("Cancel") << "button1017" << kStartupCancel;
    // An empty object name means the window is closed instead of clicked, and that must answer the
    // same as Cancel.
    QTest::newRow("closed") << "" << kStartupCancel;
  }
  void eachButtonEndsTheDialogWithItsIdAndClosingItWith1017() {
    QFETCH(QString, button);
    QFETCH(int, answer);
    const STARTUP_DLG_INFO rows[] = {Row("Tramond-CL_RZ6_1", 1, 1)};
    StartupDlg dialog(rows, false, "1.0.0.100");
    // The callback runs once the dialog is shown inside `exec` below. It captures the button name
    // by value.
    WhenShown<StartupDlg>([button](StartupDlg* shown) {
      if (button.isEmpty())
        shown->close();
      else
        shown->findChild<QPushButton*>(button)->click();
    });
    QCOMPARE(dialog.exec(), answer);
  }

  void onlyRunsThatAreNotQuietShowWindowsAndOnlyWhereADisplayCanBeHad_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("windows");
    // Columns are: the command line, the display value, the Qt platform name, and whether windows
    // are expected. "/f" and "/s" rule windows out even where a display exists.
    QTest::newRow("a display") << "Varnis.exe /bOrmel" << ":0" << "" << true;
    QTest::newRow("the start-up dialog asked for") << "Varnis.exe /bOrmel /u" << ":0" << "" << true;
    QTest::newRow("a Qt platform named") << "Varnis.exe /bOrmel" << "" << "offscreen" << true;
    QTest::newRow("no display") << "Varnis.exe /bOrmel" << "" << "" << false;
    QTest::newRow("quiet: the console") << "Varnis.exe /bOrmel /f" << ":0" << "" << false;
    QTest::newRow("silent: the console") << "Varnis.exe /s /bOrmel" << ":0" << "offscreen" << false;
    QTest::newRow("no module named, a display: the box in a window") << "Varnis.exe" << ":0" << "" << true;
  }
  void onlyRunsThatAreNotQuietShowWindowsAndOnlyWhereADisplayCanBeHad() {
    QFETCH(QString, line);
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(bool, windows);
    // The strings are kept in locals so their `c_str()` pointers stay valid for the call. An empty
    // string counts as no display or no platform, as the "no display" row shows.
    const std::string shownOn = display.toStdString(), qt = platform.toStdString();
    QCOMPARE(WindowsWanted(line.toStdString(), shownOn.c_str(), nullptr, qt.c_str()), windows);
  }
};

WINDOW_TEST_CLASS(StartupDialogTest, "StartupDialog")
#include "startup_dialog_test.moc"
