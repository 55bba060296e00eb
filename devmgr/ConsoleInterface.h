// The device manager without windows: what the person would see is printed
// on the standard output, and every question gets the answer that leaves
// things as they are (OK, No, Cancel; no file; the start-up dialog closed).
// Its main dialog runs what showing it starts (the automatic update of an
// unattended run) and ends with the result it then holds.
#pragma once

#include <cstdio>

#include "devmgr/UserInterface.h"

class ConsoleInterface : public UserInterface {
 public:
  explicit ConsoleInterface(std::FILE* out = stdout) : out_(out) {}

  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) override;
  bool ConfirmRestart(const std::string& question) override;
  bool ChooseFile(const FileChoice& choice, std::string* path) override;
  void OutputLine(std::uint32_t level, const std::string& line) override;
  void ProgressMode(bool on, std::uint32_t step) override;
  void Progress(std::uint32_t index, std::uint32_t count) override;
  int StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons, const std::string& version) override;
  std::uint32_t RunMainDialog(CVarnisDlg& dialog) override;
  void KeepAlive() override {}

 private:
  void Print(const std::string& text);

  std::FILE* out_;
  bool lineOpen_ = false;
};
