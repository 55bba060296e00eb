// The main dialog over the real module and the kernel host's boards: the
// start-up dialog of "/u" and what its answers start, the output pane, the
// dialog's end code after a failing automatic update, the menu and the
// reset loop of "/t".
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>
#include <filesystem>

#include "devmgr/boards/DeviceModule.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/InfoListView.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/StartupDlg.h"
#include "devmgr/windows/TabControl.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/board/flash/flash_device.h"
#include "platform/testing/board_control.h"
#include "platform/win/machine/paths.h"

namespace {

using namespace varnis_window_test;
namespace fs = std::filesystem;

// The box the successful automatic update shows. The first test compares the captured question
// with this text and answers No, which keeps the main dialog open.
constexpr const char* kUpdatedQuestion = "Upgrade successfully completed.\nDo you want to close this application?";
// Every line of the pane: its time, its device, its level's prefix.
const QRegularExpression kStampedLine(R"(^\[\d\d:\d\d:\d\d\] \([^)]*\)  (Error: |Warning: |-- |\.).*$)");

// One row of the start-up dialog's list, with model columns 0 to 3 in order. The tests check each
// board's name, its serial's pattern, its configuration and its state.
struct StartupRow {
  QString name, serial, configuration, state;
};

// Answers the start-up dialog with the button `id` after reading its rows.
void AnswerStartup(int id, QList<StartupRow>* rows) {
  // The handler reads every row while the dialog is still shown and only then clicks. The button
  // is found by object name: an id of 2 would look for the child named "button2".
  WhenShown<StartupDlg>([id, rows](StartupDlg* dialog) {
    const InfoListModel& model = dialog->List()->Model();
    for (std::uint32_t row = 0; row < model.RowCount(); ++row)
      rows->append({QString::fromStdString(model.Text(row, 0)), QString::fromStdString(model.Text(row, 1)),
                    QString::fromStdString(model.Text(row, 2)), QString::fromStdString(model.Text(row, 3))});
    dialog->findChild<QPushButton*>(QString("button%1").arg(id))->click();
  });
}

// The start with `switches`; `steps` on the main dialog when it shows. The
// program's exit code.
int RunProgram(const std::string& switches, const std::function<void(MainDialog&)>& steps) {
  // The steps are handed to the program's UI interface and run when the main dialog shows. The
  // command line is "Varnis.exe /bOrmel " followed by the switches, so "/u" gives "Varnis.exe
  // /bOrmel /u". InitInstance runs the whole program, dialogs included, and ExitInstance's result
  // is the exit code the tests compare.
  StepsInterface ui(steps);
  CVarnisApp app(ui, "Varnis.exe /bOrmel " + switches);
  app.InitInstance();
  return app.ExitInstance();
}

// Compares the exact text of the menu bar's top-level actions. In these tests "Internal Tests" is
// present under "/t" and absent under "/u".
bool HasMenu(MainDialog& window, const QString& title) {
  for (QAction* action : window.Menu()->actions())
    if (action->text() == title) return true;
  return false;
}

// The reset loop's lines: its rounds, its boards' resets begun and done,
// and the error and warning lines.
qsizetype Rounds(const MainDialog& window) {
  // Counts round banners with any count number. The pattern is anchored at the line's end.
  return OutputLines(window).filter(QRegularExpression("-- TEST START:  count=\\d+-------$")).size();
}
// A difference between begun and completed resets means a board's reset is under way. The click
// test depends on this.
int Resets(const MainDialog& window) { return LinesEndingWith(window, "-- Reset in progress..."); }
int ResetsDone(const MainDialog& window) { return LinesEndingWith(window, "-- Device reset complete."); }
// Matches only the level prefix that follows the device's closing parenthesis, as in kStampedLine.
// The word Error elsewhere in a message is not counted.
QStringList Failures(const MainDialog& window) {
  return OutputLines(window).filter(QRegularExpression("\\)  (Error|Warning): "));
}

// The module's report file under the driver directory's bin folder. The reset-loop test counts its
// reset lines.
QString ReportText(const RealBoards& boards) {
  return QString::fromStdString(plat::testing::read_file(boards.DriverDirectory() + "/bin/report.txt"));
}

}  // namespace

class MainDialogTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  // Runs after each test, so every test builds its own boards. The "/u" tests pass true to
  // RealBoards; the others use the default.
  void cleanup() { boards_.reset(); }

  void theStartUpDialogListsBothBoardsAndAutomaticRunsTheUpdateOnTheFirmwareUpdatePage() {
    boards_ = std::make_unique<RealBoards>(true);
    QVERIFY(boards_->Ready());
    QList<StartupRow> rows;
    // The handlers are armed before RunProgram because the start-up dialog and the boxes appear
    // inside InitInstance.
    AnswerStartup(kStartupAutomatic, &rows);
    QString question;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      question = box->text();
      box->button(QMessageBox::No)->click();
    });
    bool shown = false;
    const int exitCode = RunProgram("/u", [&](MainDialog& window) {
      shown = true;
      // The update ran before the dialog's steps: it asked whether to close, and No kept the dialog.
      QVERIFY(WaitFor([&] { return !question.isEmpty(); }));
      QCOMPARE(question, QString(kUpdatedQuestion));
      QVERIFY(window.isVisible());
      // Page 1 is the Firmware Update page, as the next check confirms.
      QCOMPARE(window.Tabs()->CurrentPage(), 1);
      QCOMPARE(window.Tabs()->Page(1)->windowTitle(), QString("Firmware Update"));
      QVERIFY(boards_->Holds(0, "standard.cbf"));
      QVERIFY(boards_->Holds(1, "standard.cbf"));
      const QStringList lines = OutputLines(window);
      QVERIFY(lines.size() > 3);
      // Every pane line must carry the time, device and level prefix. A line that fails is printed
      // in the failure message.
      for (const QString& line : lines) QVERIFY2(kStampedLine.match(line).hasMatch(), qPrintable(line));
      QVERIFY(!lines.filter("(Tramond-CL_RZ6_1)  -- ").isEmpty());
      // Without "/t" the Internal Tests menu is not built.
      QVERIFY(!HasMenu(window, "Internal Tests"));
      window.close();
    });
    QVERIFY(shown);
    QCOMPARE(exitCode, 0);
    QCOMPARE(rows.size(), 2);
    for (int b = 0; b < 2; ++b) {
      QCOMPARE(rows[b].name, QString("Tramond-CL_RZ6_%1").arg(b + 1));
      QVERIFY2(QRegularExpression("^[A-Z][0-9a-fA-F]{7}$").match(rows[b].serial).hasMatch(), qPrintable(rows[b].serial));
      QCOMPARE(rows[b].configuration, QString("Standard"));
      QCOMPARE(rows[b].state, QString("Update Required"));
    }
    QVERIFY(rows[0].serial != rows[1].serial);
  }

  void manualOpensTheFirmwareUpdatePageWithoutRunningTheUpdate() {
    boards_ = std::make_unique<RealBoards>(true);
    QVERIFY(boards_->Ready());
    QList<StartupRow> rows;
    AnswerStartup(kStartupManual, &rows);
    bool shown = false;
    const int exitCode = RunProgram("/u", [&](MainDialog& window) {
      shown = true;
      QCOMPARE(window.Tabs()->CurrentPage(), 1);
      // The 200 ms pause gives a wrongly started update time to log a line before the pane is
      // checked.
      QTest::qWait(200);
      QVERIFY(OutputLines(window).filter("in progress").isEmpty());
      // Board 0 does not hold the standard firmware, which shows the update did not run.
      QVERIFY(!boards_->Holds(0, "standard.cbf"));
      window.close();
    });
    QVERIFY(shown);
    QCOMPARE(exitCode, 0);
    QCOMPARE(rows.size(), 2);
  }

  void cancelEndsTheProgramWithExitCode0AndNoMainDialog() {
    boards_ = std::make_unique<RealBoards>(true);
    QVERIFY(boards_->Ready());
    QList<StartupRow> rows;
    AnswerStartup(kStartupCancel, &rows);
    bool shown = false;
    // Cancel ends the program before the main dialog exists, so the steps never run. The rows were
    // still read, and nothing was programmed.
    QCOMPARE(RunProgram("/u", [&](MainDialog&) { shown = true; }), 0);
    QVERIFY(!shown);
    QCOMPARE(rows.size(), 2);
    QVERIFY(!boards_->Holds(0, "standard.cbf"));
  }

  void closingAfterAFailingAutomaticUpdateEndsTheProgramWithItsStatus() {
    boards_ = std::make_unique<RealBoards>(true);
    QVERIFY(boards_->Ready());
    // The default configuration's main firmware is gone: the update fails with 61.
    fs::remove(boards_->DriverDirectory() + "/firmware/standard.cbf");
    QList<StartupRow> rows;
    AnswerStartup(kStartupAutomatic, &rows);
    QString told;
    // Any box is answered with its first button and its text is kept. The steps then require that
    // a box was shown before the main dialog.
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      told = box->text();
      box->buttons().value(0)->click();
    });
    const int exitCode = RunProgram("/u", [&](MainDialog& window) {
      QVERIFY2(!told.isEmpty(), "the failed update was told in a box");
      QVERIFY(window.isVisible());
      QVERIFY(!OutputLines(window).filter("Error: ").isEmpty());
      window.close();
    });
    // The program ends with the status the failed update gave, not 0.
    QCOMPARE(exitCode, 61);
  }

  void everyCaptionReadsWholeAtTheDialogsDefaultSize() {
    boards_ = std::make_unique<RealBoards>(true);
    QVERIFY(boards_->Ready());
    // This starts as a failure text, so if the start-up dialog never shows, the check at the end
    // fails with that message.
    QStringList cutInStartup{"the start-up dialog did not show"};
    WhenShown<StartupDlg>([&](StartupDlg* dialog) {
      cutInStartup = CutCaptions(dialog);
      dialog->ManualButton()->click();
    });
    bool shown = false;
    RunProgram("/u", [&](MainDialog& window) {
      shown = true;
      QCOMPARE(window.Tabs()->CurrentPage(), 1);
      QVERIFY2(CutCaptions(&window).isEmpty(), qPrintable(CutCaptions(&window).join(", ")));
      window.Tabs()->SelectPage(0);
      DeviceInfoPage& page = *window.DevicePage();
      InfoListView* list = page.List();
      const int board = NodeOf(page.Page(), "Tramond-CL_RZ6_1", -1);
      const int firmware = NodeOf(page.Page(), "Firmware", board);
      const int information = NodeOf(page.Page(), "Information", board);
      // The node after Firmware is its child, so firmware + 1 is a single firmware item's node.
      QCOMPARE(page.Page().Tree()[firmware + 1].parent, firmware);
      // Each kind of node, the first shown twice: its list made anew each time.
      for (const int node : {information, firmware, firmware + 1, board, information}) {
        Select(page, node);
        QVERIFY2(CutCaptions(&window).isEmpty(), qPrintable(CutCaptions(&window).join(", ")));
        const int last = list->ColumnCount() - 1;
        // Only checked when there are two or more columns. The last column fills the viewport
        // after the first column, minus 4 pixels: a 600-pixel viewport with a 200-pixel first
        // column gives 396.
        if (last > 0) QCOMPARE(list->ColumnWidth(last), list->viewport()->width() - list->ColumnWidth(0) - 4);
      }
      window.close();
    });
    QVERIFY(shown);
    QVERIFY2(cutInStartup.isEmpty(), qPrintable(cutInStartup.join(", ")));
  }

  void theOutputPaneRefusesTypingAndCopiesWithCtrlC() {
    boards_ = std::make_unique<RealBoards>();
    QVERIFY(boards_->Ready());
    RunProgram("", [&](MainDialog& window) {
      // An information line is shown with the "-- " prefix, which the next check relies on.
      window.Dialog().OutputText(kOutputInformation, "a line to copy");
      QPlainTextEdit* pane = window.OutputPane();
      const QString before = pane->toPlainText();
      QVERIFY(before.endsWith("-- a line to copy"));
      pane->setFocus();
      // Typing, Backspace, Return and Ctrl+V must all leave the text exactly as before.
      QTest::keyClicks(pane, "typed");
      QTest::keyClick(pane, Qt::Key_Backspace);
      QTest::keyClick(pane, Qt::Key_Return);
      QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier);
      QCOMPARE(pane->toPlainText(), before);
      pane->selectAll();
      // The clipboard is cleared first, so the match proves the Ctrl+C copied the pane.
      QGuiApplication::clipboard()->clear();
      QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
      QCOMPARE(QGuiApplication::clipboard()->text(), before);
      window.close();
    });
  }

  void theResetLoopResetsEveryBoardEachRoundTwoSecondsApartUntilAClick() {
    boards_ = std::make_unique<RealBoards>();
    QVERIFY(boards_->Ready());
    RunProgram("/t", [&](MainDialog& window) {
      QVERIFY(HasMenu(window, "Internal Tests"));
      window.Command(kCommandLoopReset)->trigger();
      // The wait ends on the expected counts or on any failure line. A failure is then reported by
      // the next check rather than by a timeout.
      QVERIFY(WaitFor([&] { return (Rounds(window) == 1 && ResetsDone(window) == 2) || !Failures(window).isEmpty(); }));
      QVERIFY2(Failures(window).isEmpty(), qPrintable(Failures(window).join('\n')));
      // Timing starts once the first round's two resets are done. The second round must take at
      // least 1900 ms, two seconds less 100 ms of slack.
      QElapsedTimer sinceFirst;
      sinceFirst.start();
      QVERIFY(window.StopText()->isVisible());
      QVERIFY(WaitFor([&] { return (Rounds(window) == 2 && ResetsDone(window) == 4) || !Failures(window).isEmpty(); }));
      QVERIFY2(Failures(window).isEmpty(), qPrintable(Failures(window).join('\n')));
      QVERIFY2(sinceFirst.elapsed() >= 1900, qPrintable(QString::number(sinceFirst.elapsed())));
      // A click anywhere stops the loop once the round that runs is over.
      QTest::mouseClick(window.OutputPane()->viewport(), Qt::LeftButton);
      // "STOPPING TEST." appears at once on the click; "TEST STOPPED." comes only after the
      // running round ends.
      QCOMPARE(LinesEndingWith(window, "-- STOPPING TEST."), 1);
      QVERIFY(WaitFor([&] { return LinesEndingWith(window, "-- TEST STOPPED.") == 1; }));
      QVERIFY(!window.TestRunning());
      QCOMPARE(Rounds(window), 2);
      QCOMPARE(Resets(window), 4);
      QCOMPARE(ResetsDone(window), 4);
      QCOMPARE(LinesEndingWith(window, "(Tramond-CL_RZ6_1)  -- Device reset complete."), 2);
      QCOMPARE(LinesEndingWith(window, "(Tramond-CL_RZ6_2)  -- Device reset complete."), 2);
      QVERIFY2(Failures(window).isEmpty(), qPrintable(Failures(window).join('\n')));
      // Round numbering starts at 1.
      QVERIFY(OutputLines(window).filter("-- TEST START:  count=1-------").size() == 1);
      // Each board of the module is reset in each round, with its lines in the module's report.
      const QString report = ReportText(*boards_);
      // Two rounds reset each board once per round: two starts, two lines per board, four
      // successes.
      QCOMPARE(report.count("START RESET TEST:  "), 2);
      QCOMPARE(report.count(QRegularExpression("Resetting Brd: *Tramond-CL_RZ6_1")), 2);
      QCOMPARE(report.count(QRegularExpression("Resetting Brd: *Tramond-CL_RZ6_2")), 2);
      QCOMPARE(report.count("Reset Successfull. "), 4);
      window.close();
    });
  }

  void aClickWhileARoundResetsABoardStopsTheLoopOnceThatRoundIsOver() {
    boards_ = std::make_unique<RealBoards>();
    QVERIFY(boards_->Ready());
    RunProgram("/t", [&](MainDialog& window) {
      const auto stopped = [&] { return LinesEndingWith(window, "-- TEST STOPPED.") == 1; };
      // While a board's reset runs, the windows live only in the wait for
      // its worker: the click comes there.
      qsizetype roundOfClick = 0;
      // Ticks every 5 ms but clicks once only, because roundOfClick stays set after the click. It
      // clicks while a reset has begun and not yet completed.
      QTimer clicker;
      QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (roundOfClick != 0 || Resets(window) == ResetsDone(window)) return;
        roundOfClick = Rounds(window);
        QTest::mouseClick(window.OutputPane()->viewport(), Qt::LeftButton);
      });
      clicker.start(5);
      window.Command(kCommandLoopReset)->trigger();
      // Also ends if a round after the click's round starts, which would mean the click did not
      // stop the loop.
      QVERIFY(WaitFor([&] {
        return stopped() || (roundOfClick > 0 && Rounds(window) > roundOfClick) || !Failures(window).isEmpty();
      }));
      QVERIFY2(Failures(window).isEmpty(), qPrintable(Failures(window).join('\n')));
      QVERIFY(roundOfClick > 0);
      QCOMPARE(LinesEndingWith(window, "-- STOPPING TEST."), 1);
      QVERIFY(stopped());
      QVERIFY(!window.TestRunning());
      // The round the click came in reset both boards.
      QCOMPARE(Rounds(window), roundOfClick);
      // Each round resets both boards, so begun and completed resets are both twice the round
      // count.
      QCOMPARE(Resets(window), 2 * roundOfClick);
      QCOMPARE(ResetsDone(window), 2 * roundOfClick);
      window.close();
    });
  }

 private:
  std::unique_ptr<RealBoards> boards_;
};

WINDOW_TEST_CLASS(MainDialogTest, "MainDialog")
#include "main_dialog_test.moc"
