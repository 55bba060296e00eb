/*
 * Implements the windowed user interface: message boxes, file and bit-mask choosers, and the
 * start-up and main dialogs, all parented to MainWindow(). The output pane and the progress bar
 * are created without a parent and handed to the window that shows them; the destructor deletes
 * them only if no window took them. During KeepAlive a ClickBarrier swallows left presses while
 * events are processed. While progress mode is on, a ProgressTicker moves the bar forward on a
 * timer. RunMainDialog makes the main dialog the main window for its modal run and then restores
 * the previous one.
 */
#include "devmgr/windows/WidgetInterface.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextCursor>

#include "devmgr/VarnisDlg.h"
#include "devmgr/windows/CFileDialogExt.h"
#include "devmgr/windows/FileFilters.h"
#include "devmgr/windows/MainDialog.h"
#include "devmgr/windows/StartupDlg.h"
#include "devmgr/windows/SubInfoListDlg.h"
#include "platform/win/machine/paths.h"

// While a worker runs, a left press on any window is dropped and only
// brings the focus to the main window, so that nothing new starts meanwhile.
// It sits on the application for the interface's life and is the first
// filter put there: the application asks the filters put there later first,
// so a window that listens for presses on the application (the main
// dialog's test loop, stopped by a click during a round) still hears one
// before it is dropped.
class WidgetInterface::ClickBarrier : public QObject {
 public:
  explicit ClickBarrier(WidgetInterface& owner) : owner_(owner) {}
  // Holds while at least one wait runs (a wait may run inside another).
  void Hold() { ++holds_; }
  // Must pair with Hold; KeepAlive calls the two around a single pass of event processing.
  void Release() { --holds_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // With no hold, every event passes through untouched.
    if (holds_ == 0) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
    // Right and middle presses still go through.
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
    // The focus moves only when the target is a widget, but the press is swallowed either way.
    if (QWidget* window = owner_.MainWindow(); window != nullptr && watched->isWidgetType()) {
      window->activateWindow();
      window->setFocus(Qt::OtherFocusReason);
    }
    // Returning true keeps the press from reaching its target.
    return true;
  }

 private:
  WidgetInterface& owner_;
  int holds_ = 0;
};

// Moves the progress bar on by its step while a progress runs, starting
// over once it passes the end.
class WidgetInterface::ProgressTicker : public QObject {
 public:
  explicit ProgressTicker(QProgressBar* bar) : bar_(bar) {}
  void Start(int step) {
    step_ = step;
    timer_.start(kProgressTickMs, this);
  }
  void Stop() { timer_.stop(); }

 protected:
  void timerEvent(QTimerEvent*) override {
    // A deleted bar stops the ticker.
    if (bar_ == nullptr) return Stop();
    const int next = bar_->value() + step_;
    // Wraps by the overshoot: in the range 0 to 1000 with step 30, the value 990 becomes 1020 and
    // so wraps to 20.
    bar_->setValue(next > bar_->maximum() ? bar_->minimum() + (next - bar_->maximum()) : next);
  }

 private:
  QPointer<QProgressBar> bar_;
  QBasicTimer timer_;
  int step_ = 0;
};

WidgetInterface::WidgetInterface()
    : output_(new QPlainTextEdit),
      progress_(new QProgressBar),
      barrier_(std::make_unique<ClickBarrier>(*this)),
      ticker_(std::make_unique<ProgressTicker>(progress_)) {
  output_->setReadOnly(true);
  progress_->setRange(0, kProgressRange);
  progress_->setTextVisible(false);
  progress_->hide();
  // On the application, the filter sees events for every window.
  qApp->installEventFilter(barrier_.get());
}

WidgetInterface::~WidgetInterface() {
  // Checks that the application has not already been destroyed.
  if (qApp != nullptr) qApp->removeEventFilter(barrier_.get());
  ticker_->Stop();
  // What no window took is the interface's own.
  if (output_ != nullptr && output_->parent() == nullptr) delete output_;
  if (progress_ != nullptr && progress_->parent() == nullptr) delete progress_;
}

QWidget* WidgetInterface::MainWindow() const {
  // Falls back to the active window when none was set, or when the set one was deleted (the
  // QPointer then reads null).
  if (mainWindow_ != nullptr) return mainWindow_;
  return QApplication::activeWindow();
}

int WidgetInterface::MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) {
  QMessageBox box(MainWindow());
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  // The type word keeps an icon outside the kBoxButtons bits and a button set inside them; an
  // unknown icon leaves the box without one.
  switch (type & ~kBoxButtons) {
    case kBoxIconError:
      box.setIcon(QMessageBox::Critical);
      break;
    case kBoxIconQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case kBoxIconWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case kBoxIconInformation:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  switch (type & kBoxButtons) {
    case kBoxOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case kBoxYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case kBoxRetryCancel:
      box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
      break;
    // Any other button set, kBoxOk included, shows a single OK.
    default:
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Yes:
      return kAnswerYes;
    case QMessageBox::No:
      return kAnswerNo;
    case QMessageBox::Retry:
      return kAnswerRetry;
    case QMessageBox::Cancel:
      return kAnswerCancel;
    // An OK press also lands here, and for kBoxOk it answers kAnswerOk.
    default:
      // A box closed without its buttons answers as its way out does.
      return (type & kBoxButtons) == kBoxOk ? kAnswerOk : (type & kBoxButtons) == kBoxYesNo ? kAnswerNo : kAnswerCancel;
  }
}

bool WidgetInterface::ConfirmRestart(const std::string& question) {
  // Only an explicit Yes confirms; closing the box answers No.
  return MessageBox(question, kVarnisLabel, kBoxYesNo | kBoxIconQuestion) == kAnswerYes;
}

bool WidgetInterface::ChooseFile(const FileChoice& choice, std::string* path) {
  QFileDialog dialog(MainWindow(), QString::fromStdString(choice.title));
  // Uses Qt's own file dialog, not the platform's.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Only an open dialog with mustExist insists on an existing file; a save dialog accepts any
  // name.
  dialog.setFileMode(!choice.save && choice.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  // The option works the other way round: overwritePrompt false turns the confirmation off.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !choice.overwritePrompt);
  dialog.setNameFilters(QtNameFilters(choice.filter));
  std::string extension = choice.defaultExtension;
  // Drops a leading dot, so ".hex" becomes "hex".
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  dialog.setDefaultSuffix(QString::fromStdString(extension));
  if (!choice.initialDirectory.empty())
    dialog.setDirectory(QString::fromStdString(plat::native_path(choice.initialDirectory)));
  if (!choice.defaultName.empty()) dialog.selectFile(QString::fromStdString(choice.defaultName));
  // Cancelling, or accepting with nothing selected, leaves *path unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  *path = plat::windows_path(dialog.selectedFiles().front().toStdString());
  return true;
}

void WidgetInterface::OutputLine(std::uint32_t level, const std::string& line) {
  // The pane may have been deleted along with the window that took it.
  if (output_ == nullptr) return;
  const QString text = QString::fromStdString(line);
  if (level == kOutputProgress) {
    // A progress dot continues the line before it.
    QTextCursor end(output_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
  } else {
    output_->appendPlainText(text);
  }
  // Scrolls so that the newest text stays in view.
  output_->ensureCursorVisible();
}

void WidgetInterface::ProgressMode(bool on, std::uint32_t step) {
  if (progress_ == nullptr) return;
  if (!on) {
    ticker_->Stop();
    progress_->hide();
    return;
  }
  // Each start resets the range and the value, so a bar left part-way by Progress begins again at
  // zero.
  progress_->setRange(0, kProgressRange);
  progress_->setValue(0);
  progress_->show();
  ticker_->Start(static_cast<int>(step));
}

void WidgetInterface::Progress(std::uint32_t index, std::uint32_t count) {
  // A zero count would divide by zero.
  if (count == 0 || progress_ == nullptr) return;
  // Counts the current item as done: index 4 of 10 gives (4 + 1) * 1000 / 10 = 500. The 64-bit
  // product keeps large counts from overflowing.
  progress_->setValue(static_cast<int>((static_cast<std::uint64_t>(index) + 1) * kProgressRange / count));
}

int WidgetInterface::StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons,
                                   const std::string& version) {
  StartupDlg dialog(rows, hideButtons, version, MainWindow());
  return dialog.exec();
}

std::uint32_t WidgetInterface::RunMainDialog(CVarnisDlg& dialog) {
  MainDialog window(dialog, *this);
  // The previous main window comes back after the modal run, so nested runs unwind in order. The
  // result is read from the CVarnisDlg, not from exec().
  QPointer<QWidget> before = mainWindow_;
  mainWindow_ = &window;
  window.exec();
  mainWindow_ = before;
  return dialog.Result();
}

void WidgetInterface::KeepAlive() {
  // The hold counter lets a KeepAlive inside another keep the barrier up until the outer one ends.
  barrier_->Hold();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  barrier_->Release();
}

bool WidgetInterface::ChooseBitMask(const std::string& title, const std::vector<std::string>& names,
                                    std::vector<bool>* ticks) {
  SubInfoListDlg dialog(title, names, *ticks, MainWindow());
  // On cancel, *ticks keeps its old values.
  if (dialog.exec() != QDialog::Accepted) return false;
  *ticks = dialog.Ticks();
  return true;
}

FirmwareFileAnswer WidgetInterface::ChooseFirmwareFile(const std::string& current, std::string* path) {
  CFileDialogExt dialog(current, MainWindow());
  return dialog.Choose(path);
}
