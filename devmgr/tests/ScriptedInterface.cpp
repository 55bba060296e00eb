/*
 * A UserInterface for tests that turns each call into one text line for the sink and, where the
 * call needs an answer, takes the next line from the source. Texts that may hold line breaks go
 * through OneLine, so every event stays on a single line. The main dialog is started on the dialog
 * itself and is handed to the main loop only when it does not end at once. KeepAlive writes no
 * line and only counts its calls.
 */
#include "devmgr/tests/ScriptedInterface.h"

#include <cstdio>

#include "devmgr/VarnisDlg.h"

ScriptedInterface::ScriptedInterface(Sink sink, Source source, MainLoop main)
    : sink_(std::move(sink)), source_(std::move(source)), main_(std::move(main)) {}

// Each CR and LF becomes a backslash and a letter, so "a", CR, LF, "b" gives a\r\nb; all other
// characters pass unchanged.
std::string ScriptedInterface::OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
  return line;
}

int ScriptedInterface::MessageBox(const std::string& text, const std::string& caption, std::uint32_t type) {
  char kind[16];
  std::snprintf(kind, sizeof kind, "0x%x", type);
  // A type of 0x24 gives "box 0x24 Caption|text". An answer that is not a number reads as 0.
  sink_("box " + std::string(kind) + " " + caption + "|" + OneLine(text));
  return std::atoi(source_().c_str());
}

bool ScriptedInterface::ConfirmRestart(const std::string& question) {
  sink_("restart " + OneLine(question));
  // Only the exact answer "yes" confirms.
  return source_() == "yes";
}

bool ScriptedInterface::ChooseFile(const FileChoice& choice, std::string* path) {
  sink_(std::string("file ") + (choice.save ? "save " : "open ") + choice.defaultName + "|" + choice.defaultExtension +
        "|" + choice.filter + "|" + (choice.overwritePrompt ? "overwrite" : "-"));
  const std::string answer = source_();
  // On "cancel" the path is left untouched; any other answer, including an empty one, is taken as
  // the path.
  if (answer == "cancel") return false;
  *path = answer;
  return true;
}

void ScriptedInterface::OutputLine(std::uint32_t level, const std::string& line) {
  sink_("output " + std::to_string(level) + " " + OneLine(line));
}

void ScriptedInterface::ProgressMode(bool on, std::uint32_t step) {
  sink_(on ? "progress on " + std::to_string(step) : std::string("progress off"));
}

void ScriptedInterface::Progress(std::uint32_t index, std::uint32_t count) {
  sink_("progress " + std::to_string(index) + "/" + std::to_string(count));
}

int ScriptedInterface::StartupDialog(std::span<const STARTUP_DLG_INFO> rows, bool hideButtons,
                                     const std::string& version) {
  sink_("startup " + std::to_string(rows.size()) + (hideButtons ? " hide " : " show ") + version);
  for (const STARTUP_DLG_INFO& row : rows)
    sink_(std::string("row ") + row.name + "|" + row.serial + "|" + row.configuration + "|" + row.state);
  return std::atoi(source_().c_str());
}

std::uint32_t ScriptedInterface::RunMainDialog(CVarnisDlg& dialog) {
  sink_("main " + std::to_string(dialog.StartFlags()));
  // A dialog whose Start returns true gives its result without running the main loop.
  if (dialog.Start()) return dialog.Result();
  return main_ ? main_(dialog) : dialog.Result();
}
