/*
 * Builds the main window around the dialog object it is given: a menu bar whose commands call
 * member functions through an id-keyed table, a tab control with the Device Info page and, when
 * the module allows, the Firmware Update page, and a framed output pane with a progress bar and
 * two labels under it. The pane and the bar come from the widget interface and are handed back
 * unparented when the window goes. Results pass through EndWith, which records them on the dialog
 * object before closing. The internal test loop runs on a single-shot timer that each round
 * re-arms until a left click asks it to stop.
 */
#include "devmgr/windows/MainDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>

#include "devmgr/deviceinfo/EEPromFlashPage.h"
#include "devmgr/report/SysInfo.h"
#include "devmgr/VarnisApp.h"
#include "devmgr/VarnisDlg.h"
#include "devmgr/VarnisStrings.h"
#include "devmgr/windows/AboutDlg.h"
#include "devmgr/windows/DeviceInfoPage.h"
#include "devmgr/windows/DlgUpdateMgr.h"
#include "devmgr/windows/TabControl.h"
#include "devmgr/windows/UpdatePageFactory.h"
#include "devmgr/windows/WidgetInterface.h"
#include "devmgr/windows/WindowColours.h"

namespace {

constexpr std::uint32_t kFrameColour = 0x808080;
constexpr std::uint32_t kBandColour = 0xE9F3F7;
constexpr int kBandHeight = 25;
// Pixel offsets of the layout: the pane ends 25 pixels above the dialog's bottom, the tabs end 29
// above the pane, and the progress bar, stop text and auto lock label sit 7, 5 and 3 below it.
constexpr int kPaneToBottom = 25;
constexpr int kTabsAbovePane = 29;
constexpr int kProgressBelowPane = 7;
constexpr int kProgressHeight = 14;
constexpr int kStopTextBelowPane = 5;
constexpr int kAutoLockBelowPane = 3;
constexpr int kTextInset = 5;
constexpr int kPaneLeft = 7;
constexpr int kFirstPaneHeight = 150;
constexpr QSize kFirstSize(800, 640);
constexpr const char* kCaption = "Marvanti Brenk Device Manager";

}  // namespace

MainDialog::MainDialog(CVarnisDlg& dialog, WidgetInterface& ui, QWidget* parent)
    : QDialog(parent), dialog_(dialog), ui_(ui) {
  setSizeGripEnabled(true);
  resize(kFirstSize);
  setWindowIcon(QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                    : QApplication::windowIcon());
  std::string version;
  // The title carries the ProductVersion value read for the executable's file name.
  SysInfo::GetVersionString((dialog_.App().ExeName() + ".exe").c_str(), "ProductVersion", &version);
  setWindowTitle(QString("%1 v:%2").arg(kCaption, QString::fromStdString(version)));

  // The interface owns the pane and bar beyond this dialog; here they only get a parent, names
  // and, for the pane, the read-only rules of the event filter.
  output_ = ui_.OutputPane();
  output_->setParent(this);
  output_->setObjectName("output1003");
  output_->setReadOnly(true);
  output_->installEventFilter(this);
  output_->setGeometry(kPaneLeft, height() - kFirstPaneHeight - kPaneToBottom, width() - 2 * kPaneLeft,
                       kFirstPaneHeight);
  output_->show();
  progress_ = ui_.ProgressBar();
  progress_->setParent(this);
  progress_->setObjectName("progress1014");
  progress_->hide();
  stopText_ = new QLabel("Click Here to Stop Test", this);
  stopText_->setObjectName("text1040");
  stopText_->hide();
  autoLock_ = new QLabel("Auto Lock", this);
  autoLock_->setObjectName("text1039");
  autoLock_->hide();
  // Single-shot, so each round arms the next only once it has ended and rounds never overlap.
  testTimer_.setSingleShot(true);
  connect(&testTimer_, &QTimer::timeout, this, [this] { TestTick(); });

  BuildMenu(dialog_.App().InternalTests());
  tabs_ = new TabControl(this);
  tabs_->setObjectName("tabs2");
  AddPages();
  LayOut();
}

MainDialog::~MainDialog() {
  // The application filter from StartTest may still be on if a test was running.
  qApp->removeEventFilter(this);
  // The interface keeps its pane and bar for whatever window comes next.
  output_->removeEventFilter(this);
  output_->setParent(nullptr);
  progress_->setParent(nullptr);
}

QAction* MainDialog::AddCommand(QMenu* menu, const QString& text, int id, void (MainDialog::*run)()) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString("command%1").arg(id));
  connect(action, &QAction::triggered, this, [this, run] { (this->*run)(); });
  // Stored by id for Command and EnableInternalMenuItem; a repeated id replaces the table entry
  // while both actions stay in the menu.
  commands_[id] = action;
  return action;
}

// The "Internal Tests" menu exists only with "/t".
void MainDialog::BuildMenu(bool internalTests) {
  menu_ = new QMenuBar(this);
  QMenu* file = menu_->addMenu("&File");
  AddCommand(file, "Save Device Info", kCommandSaveDeviceInfo, &MainDialog::SaveDeviceInfo);
  file->addSeparator();
  AddCommand(file, "E&xit", kCommandExit, &MainDialog::reject);
  QMenu* tools = menu_->addMenu("&Tools");
  AddCommand(tools, "Manage Firmware &Updates", kCommandManageUpdates, &MainDialog::ManageUpdates);
  if (internalTests) {
    QMenu* tests = menu_->addMenu("Internal Tests");
    AddCommand(tests, "Loop Reset Device", kCommandLoopReset, &MainDialog::LoopReset);
    AddCommand(tests, "Loop Program+Reset Device", kCommandLoopProgramReset, &MainDialog::LoopProgramReset);
    AddCommand(tests, "ProgramFirmwareInternalCmd", kCommandProgramInternal, &MainDialog::ProgramInternal);
  }
  QMenu* help = menu_->addMenu("&Help");
  AddCommand(help, "About", kCommandAbout, &MainDialog::About);
}

QAction* MainDialog::Command(int id) const {
  const auto found = commands_.find(id);
  return found != commands_.end() ? found->second : nullptr;
}

void MainDialog::EnableInternalMenuItem(int id, bool enabled) {
  // Without internal tests, or for an unknown id, nothing changes but the menu bar is repainted.
  if (dialog_.App().InternalTests())
    if (QAction* action = Command(id)) action->setEnabled(enabled);
  menu_->update();
}

// The Device Info page, then, when a module is named and its first board
// has flash, the Firmware Update page: shown at once when an update was
// asked for, and with the automatic start the update posted to the dialog.
void MainDialog::AddPages() {
  devicePage_ = new DeviceInfoPage(dialog_.MakeEepromPage(), *this);
  tabs_->AddPage(devicePage_);
  dialog_.EepromPage()->OnInitDialog();
  UpdateFirmwareDlg* update = dialog_.UpdateObject();
  DeviceModule* first = dialog_.Module(0);
  // Without an update object, a module name, a first module or boards on it, the dialog keeps the
  // Device Info page only.
  if (update == nullptr || dialog_.App().DeviceModuleName().empty() || first == nullptr || !first->HasBoards()) return;
  tabs_->AddPage(MakeUpdatePage(*update, *this));
  update->OnInitDialog();
  if (!dialog_.App().UpdateRequested()) return;
  tabs_->SelectPage(1);
  if (const QScreen* screen = QApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  if ((dialog_.StartFlags() & kStartAutomatic) != 0)
    QMetaObject::invokeMethod(this, [this] { AutomaticUpdate(); }, Qt::QueuedConnection);
}

void MainDialog::AutomaticUpdate() {
  if ((dialog_.StartFlags() & kStartSilent) == 0) show();
  // A true return from the run ends the dialog with the result the dialog object holds; false
  // leaves it open.
  if (dialog_.RunAutomaticUpdate()) EndWith(dialog_.Result());
}

void MainDialog::EndWith(std::uint32_t result) {
  dialog_.SetResult(result);
  // ended_ makes any later reject, from Escape, Exit or the close box, return at once, so the
  // result set here stands.
  ended_ = true;
  done(static_cast<int>(result));
}

void MainDialog::closeEvent(QCloseEvent* event) {
  // Accepted and turned into reject, so the close box ends with the same close result as Exit and
  // Escape.
  event->accept();
  reject();
}

// Closing: the dialog's own result when one is set, else the pages'.
void MainDialog::reject() {
  if (ended_) return;
  EndWith(dialog_.CloseResult());
}

void MainDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
}

// The pane can be read, scrolled and copied but not changed; while a test
// runs, a click anywhere in the dialog asks it to stop after its round.
bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
  // Events for the pane or any widget inside it, such as its viewport: right presses and every key
  // but the arrows and the copy shortcut are swallowed.
  if (watched == output_ || (watched->isWidgetType() && output_->isAncestorOf(static_cast<QWidget*>(watched)))) {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
      return true;
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Up ||
                         key->key() == Qt::Key_Down;
      if (!arrow && !key->matches(QKeySequence::Copy)) return true;
    }
  }
  // Only the first left press on a widget in this window during a test counts, and it still
  // reaches its target; the flag keeps later presses from repeating the message.
  if (TestRunning() && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this && !testStopRequested_) {
    testStopRequested_ = true;
    dialog_.OutputMessage(kOutputInformation, kStrStoppingTest);
  }
  return QDialog::eventFilter(watched, event);
}

void MainDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  LayOut();
}

void MainDialog::LayOut() {
  if (output_ == nullptr || width() <= 0 || height() <= 0) return;
  const int menuHeight = menu_->sizeHint().height();
  menu_->setGeometry(0, 0, width(), menuHeight);
  // Set on the first call from the constructor's geometry: height 640, pane top 640 - 150 - 25 =
  // 465, margin 175. The pane then stays 150 high at its place above the bottom, and the tabs take
  // any change in height.
  if (outputMargin_ < 0) outputMargin_ = height() - output_->y();
  const int left = output_->x();
  const int top = height() - outputMargin_;
  const QRect pane(left, top, width() - 2 * left, std::max(0, height() - kPaneToBottom - top));
  output_->setGeometry(pane);
  // The tabs fill from below the menu to 29 pixels above the pane, never negative.
  tabs_->setGeometry(0, menuHeight, width(), std::max(0, pane.top() - kTabsAbovePane - menuHeight));
  progress_->setGeometry(pane.left(), pane.bottom() + 1 + kProgressBelowPane, pane.width(), kProgressHeight);
  stopText_->adjustSize();
  stopText_->move(pane.center().x() - stopText_->width() / 2, pane.bottom() + 1 + kStopTextBelowPane);
  autoLock_->adjustSize();
  autoLock_->move(pane.right() + 1 - autoLock_->width(), pane.bottom() + 1 + kAutoLockBelowPane);
  update();
}

// The frame around the output area and its band titled "Output".
void MainDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter painter(this);
  const QRect pane = output_->geometry();
  // The frame sits one pixel outside the pane at left, right and bottom and reaches the band's
  // height above it; the band is filled inside the frame's line.
  const QRect area(pane.left() - 1, pane.top() - kBandHeight, pane.width() + 2, pane.height() + kBandHeight + 1);
  const QRect band(area.left() + 1, area.top() + 1, area.width() - 2, kBandHeight - 1);
  painter.fillRect(band, FromColorRef(kBandColour));
  painter.setPen(FromColorRef(kFrameColour));
  painter.drawRect(area.adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setFont(QApplication::font());
  DrawTextWithFlags(painter, band.adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset),
                    kTextSingleLine | kTextBottom | kTextEndEllipsis, "Output");
}

void MainDialog::SaveDeviceInfo() {
  if (EEPromFlashPage* page = dialog_.EepromPage()) page->SaveDeviceInfo();
}

void MainDialog::About() { CAboutDlg(this).exec(); }

void MainDialog::ManageUpdates() { DlgUpdateMgr(ui_, this).Run(); }

void MainDialog::LoopReset() { StartTest(false); }

void MainDialog::LoopProgramReset() { StartTest(true); }

void MainDialog::ProgramInternal() { dialog_.ProgramFirmwareInternalCmd(); }

void MainDialog::StartTest(bool program) {
  testProgram_ = program;
  testStopRequested_ = false;
  dialog_.ResetTestLoopCount();
  // Put on the application after the interface's click barrier, so that a
  // press during a round, while a board's reset runs, is heard before the
  // barrier keeps it from the controls.
  qApp->installEventFilter(this);
  testTimer_.start(kTestFirstDelayMs);
}

// One round (skipped when board 0 is busy), then the next in 2 s, or the
// end once a click asked for it.
void MainDialog::TestTick() {
  stopText_->hide();
  testRound_ = true;
  if (!testStopRequested_) dialog_.RunTestRound(testProgram_);
  testRound_ = false;
  // A stop asked for during the round ends the loop right after it: the timer is not re-armed and
  // the application filter comes off.
  if (testStopRequested_) {
    qApp->removeEventFilter(this);
    dialog_.OutputMessage(kOutputInformation, kStrTestStopped);
    return;
  }
  testTimer_.start(kTestRoundDelayMs);
  // The stop hint shows only between rounds; each round starts by hiding it.
  stopText_->show();
}
