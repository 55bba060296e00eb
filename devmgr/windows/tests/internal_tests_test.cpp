// The "Internal Tests" menu of "/t" over the real module and the kernel
// host's boards: the programming command, which sends a firmware file's name
// to a board's server through the imaging SDK with the modules unloaded
// meanwhile, and the program-and-reset loop.
//
// The SDK and the memory library stay loaded in this process once loaded, and
// bound to the machine they first met: every test of the class runs on one
// machine, made once.
#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "devmgr/boards/Board.h"
#include "devmgr/boards/DeviceModule.h"
#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/boards/FlashComponent.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/support/machine_log.h"
#include "platform/win/machine/paths.h"

namespace {

using namespace varnis_window_test;

constexpr const char* kFinished = "Operation Finished, Varnis may be unstable now. You should restart the application";

struct Told {
  QString caption, text;
};

// Answers the next message box with its first button, keeping its caption
// and text.
void AnswerNextBox(std::shared_ptr<QList<Told>> told) {
  WhenShown<QMessageBox>([told](QMessageBox* box) {
    told->append({box->windowTitle(), box->text()});
    box->buttons().value(0)->click();
  });
}

std::size_t LogCount(const std::string& text) {
  const std::string log = plat::support::read_machine_log();
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// The kernel driver's load of a board's main FPGA takes the board's serial
// ports down while the FPGA is configured and builds them again: its line for
// port 0, once per load (and per reset).
std::size_t FpgaLoads(int board) {
  return LogCount("QelSerialRemovePorts => Board(" + std::to_string(board) + "): Client Serial Port(0) Removed");
}

// Board `board`'s node chosen on the Device Info page (its name becomes the
// current device's), then the command run with `file` chosen: the box it
// ended with.
QList<Told> ProgramThroughTheSdk(MainDialog& window, int board, const std::string& file) {
  DeviceInfoPage& page = *window.DevicePage();
  Select(page, NodeOf(page.Page(), "Tramond-CL_RZ6_" + std::to_string(board + 1), -1));
  auto told = std::make_shared<QList<Told>>();
  AnswerNextBox(told);
  ChooseFile(file);
  window.Command(kCommandProgramInternal)->trigger();
  return *told;
}

bool ShowsBothBoards(MainDialog& window) {
  const EEPromFlashPage& page = window.DevicePage()->Page();
  return NodeOf(page, "Tramond-CL_RZ6_1", -1) >= 0 && NodeOf(page, "Tramond-CL_RZ6_2", -1) >= 0;
}

}  // namespace

class InternalTestsTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void initTestCase() {
    boards_ = std::make_unique<RealBoards>(true);
    QVERIFY(boards_->Ready());
  }
  void cleanupTestCase() { boards_.reset(); }

  // The name goes out in a field whose last word is the load's FPGA: 0 for a
  // name shorter than 256 characters, the board's main FPGA, which the
  // driver loads as the board's flash configures it (the file is not read).
  void theProgrammingCommandLoadsTheChosenBoardsFpgaThroughTheSdkAndLoadsTheModulesAgain() {
    OnMainDialog("/t", [&](MainDialog& window) {
      const std::size_t first = FpgaLoads(0), second = FpgaLoads(1);
      QList<Told> told = ProgramThroughTheSdk(window, 1, "C:\\Driver\\firmware\\special.cbf");
      QCOMPARE(told.size(), 1);
      QCOMPARE(told[0].caption, QString("Warning"));
      QCOMPARE(told[0].text, QString(kFinished));
      // The second board's main FPGA was loaded, under the file's name; the first one's was not.
      QCOMPARE(FpgaLoads(1), second + 1);
      QCOMPARE(FpgaLoads(0), first);
      QCOMPARE(LogCount("Pardow.DLL: Yat_FPGA_Loaded with C:\\Driver\\firmware\\special.cbf"), std::size_t{1});
      QVERIFY(ShowsBothBoards(window));
      // The SDK opens again in the same process: now the first board.
      told = ProgramThroughTheSdk(window, 0, "C:\\Driver\\firmware\\standard.cbf");
      QCOMPARE(told.size(), 1);
      QCOMPARE(told[0].text, QString(kFinished));
      QCOMPARE(FpgaLoads(0), first + 1);
      QCOMPARE(FpgaLoads(1), second + 1);
      QVERIFY(ShowsBothBoards(window));
      window.close();
    });
  }

  // A name of 258 characters reaches the load word: the board refuses an
  // FPGA it does not have, and the command's box tells the status.
  void aFileNameTheBoardRefusesIsToldInTheCommandsBoxAndTheModulesComeBack() {
    const std::string folder = "C:\\Driver\\" + std::string(120, 'a') + "\\" + std::string(110, 'b');
    const std::string file = folder + "\\" + std::string(258 - folder.size() - 5, 'c') + ".cbf";
    QCOMPARE(file.size(), std::size_t{258});
    std::filesystem::create_directories(plat::native_path(folder));
    std::filesystem::copy_file(boards_->DriverDirectory() + "/firmware/special.cbf", plat::native_path(file));
    OnMainDialog("/t", [&](MainDialog& window) {
      const std::size_t loads = FpgaLoads(1);
      const QList<Told> told = ProgramThroughTheSdk(window, 1, file);
      QCOMPARE(told.size(), 1);
      QCOMPARE(told[0].caption, QString("Error _QelManInternalCmd"));
      QVERIFY2(QRegularExpression("^_QelManInternalCmd Failed index=0, status=-?[1-9][0-9]*$").match(told[0].text).hasMatch(),
               qPrintable(told[0].text));
      QCOMPARE(FpgaLoads(1), loads);
      QVERIFY(ShowsBothBoards(window));
      window.close();
    });
  }

  // A file choice cancelled ends the command after its clean-up: no box (a
  // box left unanswered would be closed and named by the class's watchdog),
  // no load, and the modules come back.
  void aCancelledFileChoiceEndsTheCommandWithoutABoxAndTheModulesComeBack() {
    OnMainDialog("/t", [&](MainDialog& window) {
      DeviceInfoPage& page = *window.DevicePage();
      Select(page, NodeOf(page.Page(), "Tramond-CL_RZ6_1", -1));
      const std::size_t loads = FpgaLoads(0);
      bool asked = false;
      WhenShown<QFileDialog>([&asked](QFileDialog* dialog) {
        asked = true;
        static_cast<QDialog*>(dialog)->reject();
      });
      window.Command(kCommandProgramInternal)->trigger();
      QVERIFY(asked);
      QCOMPARE(FpgaLoads(0), loads);
      QVERIFY(ShowsBothBoards(window));
      window.close();
    });
  }

  // A round needs board 0 free, marks every flash component of the module's
  // boards with state 156 and runs the update, which programs and resets
  // each board; a click between rounds ends the loop once the round is over.
  void theProgramLoopRunsTheUpdateEachRoundUntilAClick() {
    OnMainDialog("/t", [&](MainDialog& window) {
      const auto rounds = [&] { return OutputLines(window).filter(QRegularExpression("-- TEST START:  count=\\d+-------$")).size(); };
      const std::size_t first = FpgaLoads(0), second = FpgaLoads(1);
      window.Command(kCommandLoopProgramReset)->trigger();
      QVERIFY(WaitFor([&] { return rounds() == 1; }));
      // The round is over once the stop text shows again, the next one armed.
      QVERIFY(WaitFor([&] { return window.StopText()->isVisible(); }, std::chrono::seconds(600)));
      QTest::mouseClick(window.OutputPane()->viewport(), Qt::LeftButton);
      QVERIFY(WaitFor([&] { return LinesEndingWith(window, "-- TEST STOPPED.") == 1; }));
      QCOMPARE(rounds(), 1);
      QCOMPARE(LinesEndingWith(window, "-- STOPPING TEST."), 1);
      QVERIFY(boards_->Holds(0, "standard.cbf"));
      QVERIFY(boards_->Holds(1, "standard.cbf"));
      QCOMPARE(LinesEndingWith(window, "(Tramond-CL_RZ6_1)  -- Device reset complete."), 1);
      QCOMPARE(LinesEndingWith(window, "(Tramond-CL_RZ6_2)  -- Device reset complete."), 1);
      QCOMPARE(FpgaLoads(0), first + 1);
      QCOMPARE(FpgaLoads(1), second + 1);
      const QStringList failed = OutputLines(window).filter(QRegularExpression("\\)  (Error|Warning): "));
      QVERIFY2(failed.isEmpty(), qPrintable(failed.join('\n')));
      // Components the update does not program keep the round's mark.
      DeviceModule* module = window.Dialog().Module(0);
      int marked = 0;
      for (std::uint32_t b = 0; b < module->BoardCount(); ++b) {
        const Board& board = *module->GetBoard(b);
        for (std::uint32_t i = 0; i < board.FlashComponentCount(); ++i) {
          const FlashComponent& component = *board.GetFlashComponent(i);
          if (component.HasAttribute(2)) continue;
          QCOMPARE(component.FirmwareState(), kStateUnreadable);
          ++marked;
        }
      }
      QVERIFY(marked >= 2);
      window.close();
    });
  }

 private:
  std::unique_ptr<RealBoards> boards_;
};

WINDOW_TEST_CLASS(InternalTestsTest, "InternalTests")
#include "internal_tests_test.moc"
