// The interface in windows: message boxes, file dialogs in Qt's form of the
// program's filters, the output pane and the progress bar, and the waiting
// while a worker runs a long module call.
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "devmgr/boards/NewThread.h"
#include "devmgr/windows/WidgetInterface.h"
#include "devmgr/windows/tests/window_test_support.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/paths.h"

namespace {

// A widget that counts its paintings.
class PaintCounter : public QWidget {
 public:
  using QWidget::QWidget;
  // Atomic counter that the test's timer reads to see whether a repaint happened after it called
  // update().
  std::atomic<int> paintings{0};

 protected:
  // Only counts the paint and draws nothing, so each paint event shows up as one increment.
  void paintEvent(QPaintEvent*) override { ++paintings; }
};

// The worker's module call: three progress steps, then it waits until the
// test lets it end (bounded, so that a broken wait cannot hang the test).
std::atomic<bool> g_release{false};
// Counts finished module calls; SlowWrite raises it just before it returns.
std::atomic<int> g_written{0};

// Stands in for the table's QelWriteFirmware entry; the numeric and string arguments are ignored,
// and the returned 0x1234 is what RunWithWorkerThread is expected to pass back to the test.
std::uint32_t SlowWrite(std::uint32_t, std::uint32_t, std::uint32_t, const char*, std::uint8_t,
                        QelDevManProgress progress, void* context) {
  // Reports steps 0, 1 and 2 of 3 and hands the context back as the third argument, which
  // ShowProgress ignores; each call adds one dot and moves the bar.
  for (std::uint64_t step = 0; step < 3; ++step) progress(step, 3, reinterpret_cast<std::uint64_t>(context));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 2 ms until the test sets g_release, giving up after 60 seconds so a wait that
  // never pumps events still lets the test finish and fail.
  while (!g_release && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ++g_written;
  return 0x1234;
}

// The progress callback has no window argument, so it reaches the interface through this pointer,
// which the worker test sets before the run and clears afterwards.
WidgetInterface* g_ui = nullptr;

void ShowProgress(std::uint64_t step, std::uint64_t total, std::uint64_t) {
  // With total 3, steps 0..2 are expected to drive the bar to 333, 666 and finally 1000, as the
  // worker test checks.
  g_ui->Progress(static_cast<std::uint32_t>(step), static_cast<std::uint32_t>(total));
  g_ui->OutputLine(kOutputProgress, ".");
}

}  // namespace

class InterfaceTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void aMessageBoxShowsItsCaptionIconAndButtonsAndAnswersTheOneClicked_data() {
    QTest::addColumn<uint>("type");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("click");
    QTest::addColumn<int>("answer");
    QTest::newRow("OK, error") << uint(kBoxOk | kBoxIconError) << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                               << int(QMessageBox::Ok) << kAnswerOk;
    QTest::newRow("Yes/No, question, Yes")
        << uint(kBoxYesNo | kBoxIconQuestion) << int(QMessageBox::Question)
        << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes) << kAnswerYes;
    QTest::newRow("Yes/No, information, No")
        << uint(kBoxYesNo | kBoxIconInformation) << int(QMessageBox::Information)
        << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No) << kAnswerNo;
    QTest::newRow("Retry/Cancel, warning, Retry")
        << uint(kBoxRetryCancel | kBoxIconWarning) << int(QMessageBox::Warning)
        << int(QMessageBox::Retry | QMessageBox::Cancel) << int(QMessageBox::Retry) << kAnswerRetry;
    QTest::newRow("Retry/Cancel, error, Cancel")
        << uint(kBoxRetryCancel | kBoxIconError) << int(QMessageBox::Critical)
        << int(QMessageBox::Retry | QMessageBox::Cancel) << int(QMessageBox::Cancel) << kAnswerCancel;
  }
  void aMessageBoxShowsItsCaptionIconAndButtonsAndAnswersTheOneClicked() {
    QFETCH(uint, type);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, click);
    QFETCH(int, answer);
    WidgetInterface ui;
    QString caption, text;
    int shownIcon = -1, shownButtons = -1;
    window_test::WhenModal([&](QWidget* dialog) {
      auto* box = qobject_cast<QMessageBox*>(dialog);
      // Any other modal widget is closed so it cannot block the call; only a QMessageBox has its
      // fields recorded and a button pressed.
      if (box == nullptr) return dialog->close();
      caption = box->windowTitle();
      text = box->text();
      shownIcon = box->icon();
      shownButtons = box->standardButtons();
      // Pressing the row's button ends the modal loop, and MessageBox must turn that button into
      // the matching kAnswer code.
      box->button(static_cast<QMessageBox::StandardButton>(click))->click();
      return true;
    });
    // The text comes first and the caption second; the two are checked separately below so that
    // swapping them fails.
    QCOMPARE(ui.MessageBox("Configuration file was saved successfully", "Configuration Saved", type), answer);
    QCOMPARE(caption, QString("Configuration Saved"));
    QCOMPARE(text, QString("Configuration file was saved successfully"));
    QCOMPARE(shownIcon, icon);
    QCOMPARE(shownButtons, buttons);
  }

  void theRestartQuestionIsAYesNoQuestion() {
    WidgetInterface ui;
    int buttons = -1;
    window_test::WhenModal([&](QWidget* dialog) {
      // Assumes the only modal shown here is the message box that ConfirmRestart opens.
      auto* box = static_cast<QMessageBox*>(dialog);
      buttons = box->standardButtons();
      box->button(QMessageBox::Yes)->click();
    });
    // True is expected only because Yes was clicked; the buttons must be exactly Yes and No.
    QVERIFY(ui.ConfirmRestart("Do you want to restart your computer now?"));
    QCOMPARE(buttons, int(QMessageBox::Yes | QMessageBox::No));
  }

  void aFileDialogTakesTheChoicesFiltersExtensionPromptAndDirectory_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<bool>("mustExist");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("qtFilters");
    QTest::addColumn<QString>("chosen");
    // "Text Files (*.txt)" already names its pattern and stays as it is, while "All Files" gets "
    // (*.*)" appended; ".txt" is shown as suffix "txt", so a typed "report" comes back as
    // report.txt.
    QTest::newRow("save, default extension added")
        << true << "Text Files (*.txt)|*.txt|All Files|*.*||" << ".txt" << true << false << "report"
        << QStringList{"Text Files (*.txt)", "All Files (*.*)"} << "C:\\reports\\report.txt";
    // The description's "(.ini)" does not match "*.ini", so " (*.ini)" is still appended; the
    // space after the closing "||" must not produce a further filter.
    QTest::newRow("save ini, a description with its own parentheses")
        << true << "ini Files (.ini)|*.ini|| " << ".ini" << true << false << "mine"
        << QStringList{"ini Files (.ini) (*.ini)"} << "C:\\reports\\mine.ini";
    // An extension the user typed wins over the default one, and the overwrite prompt is switched
    // off.
    QTest::newRow("save, an extension typed is kept, no prompt")
        << true << "ini Files (.ini)|*.ini||" << ".ini" << false << false << "mine.cfg"
        << QStringList{"ini Files (.ini) (*.ini)"} << "C:\\reports\\mine.cfg";
    // Patterns separated by semicolons become space-separated inside one Qt filter; with mustExist
    // set, the file chosen has to exist, which is why present.ini is written first.
    QTest::newRow("open an existing file, several patterns")
        << false << "Firmware Configuration Files (*.ini)|*.ini|Firmware|*.cbf;*.cbn||" << "ini" << false << true
        << "present.ini" << QStringList{"Firmware Configuration Files (*.ini)", "Firmware (*.cbf *.cbn)"}
        << "C:\\reports\\present.ini";
  }
  void aFileDialogTakesTheChoicesFiltersExtensionPromptAndDirectory() {
    QFETCH(bool, save);
    QFETCH(QString, filter);
    QFETCH(QString, extension);
    QFETCH(bool, prompt);
    QFETCH(bool, mustExist);
    QFETCH(QString, typed);
    QFETCH(QStringList, qtFilters);
    QFETCH(QString, chosen);
    // The dialog is expected to show the native form of the directory, while ChooseFile hands back
    // the path in the backslash form used by the FileChoice.
    const std::string directory = plat::native_path("C:\\reports");
    std::filesystem::create_directories(directory);
    plat::testing::write_file(directory + "/present.ini", "[options]\n");
    FileChoice choice;
    choice.save = save;
    choice.title = "Choose";
    choice.filter = filter.toStdString();
    choice.defaultExtension = extension.toStdString();
    choice.overwritePrompt = prompt;
    choice.mustExist = mustExist;
    choice.initialDirectory = "C:\\reports";
    choice.defaultName = "last.ini";
    WidgetInterface ui;
    QStringList shownFilters;
    QString suffix, directoryShown, title;
    bool confirms = false;
    int mode = -1;
    window_test::WhenModal([&](QWidget* dialog) {
      auto* files = static_cast<QFileDialog*>(dialog);
      shownFilters = files->nameFilters();
      suffix = files->defaultSuffix();
      directoryShown = files->directory().absolutePath();
      confirms = !files->testOption(QFileDialog::DontConfirmOverwrite);
      mode = files->fileMode();
      title = files->windowTitle();
      files->selectFile(typed);
      // Accepting directly, without a click, ends the dialog as if a file had been confirmed.
      static_cast<QDialog*>(files)->accept();
    });
    std::string path;
    QVERIFY(ui.ChooseFile(choice, &path));
    QCOMPARE(QString::fromStdString(path), chosen);
    QCOMPARE(shownFilters, qtFilters);
    // Qt's default suffix carries no leading dot, so ".txt" is expected as "txt" and "ini"
    // unchanged.
    QCOMPARE(suffix, extension.startsWith('.') ? extension.mid(1) : extension);
    QCOMPARE(directoryShown, QString::fromStdString(directory));
    QCOMPARE(confirms, prompt);
    // mustExist picks ExistingFile, otherwise AnyFile.
    QCOMPARE(mode, int(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    QCOMPARE(title, QString("Choose"));
  }

  void aFileDialogClosedChoosesNothing() {
    WidgetInterface ui;
    window_test::WhenModal([](QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); });
    std::string path = "unchanged";
    // A rejected dialog must return false and leave the output string untouched.
    QVERIFY(!ui.ChooseFile(FileChoice{}, &path));
    QCOMPARE(path, std::string("unchanged"));
  }

  void outputLinesFollowOneAnotherAndProgressDotsContinueTheirLine() {
    WidgetInterface ui;
    ui.OutputLine(kOutputInformation, "12:00:00 Board 0 -- Programming");
    ui.OutputLine(kOutputProgress, ".");
    ui.OutputLine(kOutputProgress, ".");
    ui.OutputLine(kOutputError, "12:00:01 Board 0 Error: failed");
    // Progress dots continue the current line with no newline, and the next ordinary line starts
    // on a new one.
    QCOMPARE(ui.OutputPane()->toPlainText(),
             QString("12:00:00 Board 0 -- Programming..\n12:00:01 Board 0 Error: failed"));
  }

  void theProgressBarRunsFromItsModeAndItsSteps() {
    WidgetInterface ui;
    QWidget window;
    // Giving the bar a shown parent makes isVisible reflect its own visibility.
    ui.ProgressBar()->setParent(&window);
    window.show();
    QProgressBar* bar = ui.ProgressBar();
    QVERIFY(!bar->isVisible());
    ui.ProgressMode(true, 100);
    QVERIFY(bar->isVisible());
    // The maximum is 1000 whatever step is passed; the 100 is the amount the timer adds on its
    // own.
    QCOMPARE(bar->maximum(), 1000);
    QCOMPARE(bar->value(), 0);
    // The timer moves it on by the step while nothing else does.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 100, 10000);
    ui.Progress(0, 4);
    // Progress appears to fill (step + 1) of total: (0 + 1) / 4 × 1000 = 250, and (3 + 1) / 4 ×
    // 1000 = 1000.
    QCOMPARE(bar->value(), 250);
    ui.Progress(3, 4);
    QCOMPARE(bar->value(), 1000);
    ui.ProgressMode(false, 3);
    QVERIFY(!bar->isVisible());
  }

  void whileAWorkerRunsTheWindowsPaintAndALeftClickOnlyTakesTheFocus() {
    WidgetInterface ui;
    g_ui = &ui;
    QWidget window;
    window.resize(300, 200);
    window.setFocusPolicy(Qt::StrongFocus);
    auto* button = new QPushButton("Load Config File", &window);
    button->setGeometry(10, 10, 150, 30);
    auto* canvas = new PaintCounter(&window);
    canvas->setGeometry(10, 60, 100, 100);
    ui.ProgressBar()->setParent(&window);
    ui.ProgressBar()->setGeometry(10, 170, 280, 20);
    // The main window is the one whose input is held back while the worker runs.
    ui.SetMainWindow(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    button->setFocus();
    // Counts clicks that actually reach the button, both during and after the worker's run.
    QSignalSpy clicked(button, &QPushButton::clicked);

    // On the waiting thread, while the worker runs: a click on the button,
    // then a repaint; the worker ends once both went through.
    g_release = false;
    int paintedBefore = 0;
    QTimer during;
    int stage = 0;
    // The timer fires on the thread that waits for the worker, so it shows that events are still
    // dispatched during the wait: stage 0 clicks and asks for a repaint, and later ticks wait for
    // that paint.
    connect(&during, &QTimer::timeout, [&] {
      if (stage == 0) {
        // The point (20, 15) lies inside the button, which sits at (10, 10) with size 150 × 30.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 15));
        paintedBefore = canvas->paintings;
        canvas->update();
        stage = 1;
      } else if (canvas->paintings > paintedBefore) {
        // Released only after the paint count rose past the value saved before update(), so the
        // worker cannot end before both events have gone through.
        g_release = true;
      }
    });
    during.start(10);

    // Value-initialised so every other entry is null; a program operation only needs
    // QelWriteFirmware.
    QelDevManCtrlInterface table{};
    table.QelWriteFirmware = &SlowWrite;
    NewThreadRequest request;
    request.operation = kOperationProgram;
    request.table = &table;
    request.window = &ui;
    request.progress = &ShowProgress;
    ui.ProgressMode(true, 0);
    // Blocks until SlowWrite returns, and keeps dispatching the timer, paint and input events
    // while it waits.
    const std::uint32_t result = NewThread().RunWithWorkerThread(&request);
    during.stop();

    QCOMPARE(result, 0x1234u);
    QVERIFY(g_release);
    // The click made during the run must not reach the button; it only moves the focus to the
    // window, which has StrongFocus.
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(QApplication::focusWidget(), &window);
    QCOMPARE(ui.ProgressBar()->value(), 1000);
    // One dot for each of the three progress steps, on an otherwise empty pane.
    QCOMPARE(ui.OutputPane()->toPlainText(), QString("..."));
    // Once the worker has ended, clicks reach the controls again.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 15));
    QCOMPARE(clicked.count(), 1);
    // Cleared so that no later progress callback can reach this interface once it is destroyed.
    g_ui = nullptr;
  }
};

WINDOW_TEST_CLASS(InterfaceTest, "Interface")
#include "interface_test.moc"
