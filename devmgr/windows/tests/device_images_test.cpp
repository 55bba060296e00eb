// The "Device Info" page's whole flash over the real module and the kernel
// host's boards: Save Image read twice and kept with its payload beside it,
// Load Image and Verify Image, a section's Save the module does not offer,
// and a failing save that leaves the chosen file as it was.
#include <QFileDialog>
#include <QFileInfo>
#include <QtTest>
#include <filesystem>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/windows/Button.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/tests/varnis_window_support.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "driver/user/firmware/CbhRecords.h"
#include "platform/testing/board_control.h"
#include "platform/win/machine/paths.h"

namespace {

using namespace varnis_window_test;
namespace fs = std::filesystem;

}  // namespace

class DeviceImagesTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init() {
    boards_ = std::make_unique<RealBoards>();
    QVERIFY(boards_->Ready());
  }
  void cleanup() { boards_.reset(); }

  void theWholeFlashIsSavedLoadedBackAndVerifiedAndAFailedSaveLeavesTheFileAlone() {
    OnDevicePage("", [&](MainDialog& window, DeviceInfoPage& page) {
      EEPromFlashPage& core = page.Page();
      const int full = NodeOf(core, "Tramond-CL_RZ6_1", -1);
      Select(page, NodeOf(core, "Firmware", full));
      const std::string saved = "C:\\Images\\full.cbf";
      fs::create_directories(plat::native_path("C:\\Images"));
      QString offered;
      WhenShown<QFileDialog>([&](QFileDialog* dialog) {
        offered = dialog->selectedFiles().value(0);
        dialog->selectFile(QString::fromStdString(plat::native_path(saved)));
        static_cast<QDialog*>(dialog)->accept();
      });
      QTest::mouseClick(ButtonOf(page, kCodeSaveImage), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- Flash Save done successfully."), 1);
      const std::vector<std::uint8_t> flash = Flash(0);
      QVERIFY(FileBytes(saved, kCbhHeaderSize) == flash);
      QVERIFY(FileBytes("C:\\Images\\full.bin") == flash);
      QVERIFY(!fs::exists(plat::native_path("C:\\Images\\Temp_full.cbf")));
      QVERIFY(!fs::exists(plat::native_path("C:\\Images\\Temp2_full.cbf")));
      // The board's name less its last two characters, its drawing number, issue and revision, and its model's name.
      const QString offeredName = QFileInfo(offered).completeBaseName();
      QVERIFY2(offeredName == "Tramond-CL_RZ6_Drawing-10817_Rev-B2_Board_Model-Tramond-CL_RZ6 Full",
               qPrintable(offered));

      // Changed on the bench, then loaded back from the file and verified against it.
      const std::vector<std::uint8_t> scribble(4096, 0x00);
      QCOMPARE(plat::testing::board_control_flash_program(0, 0x200000, scribble), 0);
      QVERIFY(Flash(0) != flash);
      ChooseFile(saved);
      QTest::mouseClick(ButtonOf(page, kCodeLoadImage), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- Flash Load done successfully."), 1);
      QVERIFY(Flash(0) == flash);
      ChooseFile(saved);
      QTest::mouseClick(ButtonOf(page, kCodeVerifyImage), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- Flash Verifying  done successfully."), 1);
      // Both saves and the verification compared their two readings first; the verification then the file.
      QCOMPARE(LinesEndingWith(window, "-- Flash Verifying both readings..."), 2);
      QCOMPARE(LinesEndingWith(window, "-- Flash Verifying against selected file..."), 1);

      // One section: the module reads only the whole flash.
      const int firmware = NodeOf(core, "Firmware", full);
      int section = -1;
      for (std::size_t i = 0; i < core.Tree().size() && section < 0; ++i)
        if (core.Tree()[i].parent == firmware) section = static_cast<int>(i);
      Select(page, section);
      ChooseFile("C:\\Images\\section.cbf");
      QTest::mouseClick(ButtonOf(page, kCodeSave), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "Error: Flash Save function not implemented in driver."), 1);
      QVERIFY(!fs::exists(plat::native_path("C:\\Images\\section.cbf")));

      // The Dual board gone from the bus: its save fails and the chosen file stays as it was.
      const int dual = NodeOf(core, "Tramond-CL_RZ6_2", -1);
      Select(page, NodeOf(core, "Firmware", dual));
      plat::testing::write_file(plat::native_path("C:\\Images\\dual.cbf"), "kept as it was");
      QCOMPARE(plat::testing::board_control_remove(1), 0);
      ChooseFile("C:\\Images\\dual.cbf");
      QTest::mouseClick(ButtonOf(page, kCodeSaveImage), Qt::LeftButton);
      QCOMPARE(LinesEndingWith(window, "-- Flash Save done successfully."), 1);
      QVERIFY(OutputLines(window).filter("Error: Flash Save failed with error:").size() == 1);
      QCOMPARE(plat::testing::read_file(plat::native_path("C:\\Images\\dual.cbf")), std::string("kept as it was"));
      QVERIFY(!fs::exists(plat::native_path("C:\\Images\\dual.bin")));
    });
  }

 private:
  std::unique_ptr<RealBoards> boards_;
};

WINDOW_TEST_CLASS(DeviceImagesTest, "DeviceImages")
#include "device_images_test.moc"
