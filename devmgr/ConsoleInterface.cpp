/*
 * Prints to out_ what a window would show and answers each prompt at once. Print and OutputLine
 * share lineOpen_: progress dots leave the line open, and the next printed line first closes it
 * with a newline. MessageBox chooses its answer only from the button bits of type.
 */
#include "devmgr/ConsoleInterface.h"

#include "devmgr/VarnisDlg.h"

void ConsoleInterface::Print(const std::string& text) {
  if (lineOpen_) std::fputc('\n', out_);
  lineOpen_ = false;
  std::fprintf(out_, "%s\n", text.c_str());
  // Flushing makes each line appear at once, even when the output is redirected to a file or pipe.
  std::fflush(out_);
}

int ConsoleInterface::MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) {
  Print(caption + ": " + text);
  // Icon bits are masked off: yes/no answers No, OK/cancel and retry/cancel answer Cancel, and
  // anything else answers OK.
  switch (type & kBoxButtons) {
    case kBoxYesNo:
      return kAnswerNo;
    case kBoxRetryCancel:
    case kBoxOkCancel:
      return kAnswerCancel;
    default:
      return kAnswerOk;
  }
}

bool ConsoleInterface::ConfirmRestart(const std::string& question) {
  Print(question + " -> No");
  return false;
}

bool ConsoleInterface::ChooseFile(const FileChoice&, std::string*) { return false; }

void ConsoleInterface::OutputLine(std::uint32_t level, const std::string& line) {
  if (level == kOutputProgress) {
    // A progress dot continues the line before it.
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
    lineOpen_ = true;
    return;
  }
  Print(line);
}

void ConsoleInterface::ProgressMode(bool, std::uint32_t) {}

void ConsoleInterface::Progress(std::uint32_t, std::uint32_t) {}

int ConsoleInterface::StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool, const std::string& version) {
  Print("Marvanti Brenk Device Manager, Version: " + version);
  for (const STARTUP_DLG_INFO& row : rows)
    Print(std::string(row.name) + "  " + row.serial + "  " + row.configuration + "  " + row.state);
  // The rows are only printed; the dialog always ends as cancelled.
  return kStartupCancel;
}

std::uint32_t ConsoleInterface::RunMainDialog(CVarnisDlg& dialog) {
  // Nothing is left to do once what showing it starts has run.
  dialog.Start();
  return dialog.Result();
}
