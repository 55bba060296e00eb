// The device manager's interface for tests: every event becomes one line
// handed to a sink ("box ...", "output ...", "progress ...", "startup ...",
// "restart ...", "file ...", "main ..."), and every answer is the next line
// a source gives (a number for boxes and the start-up dialog, "yes" or "no"
// for the restart question, a path or "cancel" for a file).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "devmgr/UserInterface.h"

class ScriptedInterface : public UserInterface {
 public:
  using Sink = std::function<void(const std::string& event)>;
  using Source = std::function<std::string()>;
  // Runs the main dialog; without one the dialog ends at once with its result.
  using MainLoop = std::function<std::uint32_t(CVarnisDlg& dialog)>;

  ScriptedInterface(Sink sink, Source source, MainLoop main = {});

  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) override;
  bool ConfirmRestart(const std::string& question) override;
  bool ChooseFile(const FileChoice& choice, std::string* path) override;
  void OutputLine(std::uint32_t level, const std::string& line) override;
  void ProgressMode(bool on, std::uint32_t step) override;
  void Progress(std::uint32_t index, std::uint32_t count) override;
  int StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons, const std::string& version) override;
  std::uint32_t RunMainDialog(CVarnisDlg& dialog) override;
  void KeepAlive() override { ++keepAlives_; }

  std::uint32_t KeepAlives() const { return keepAlives_.load(); }
  // A text on one line: line breaks written as \n and \r.
  static std::string OneLine(const std::string& text);

 private:
  Sink sink_;
  Source source_;
  MainLoop main_;
  std::atomic<std::uint32_t> keepAlives_{0};
};
