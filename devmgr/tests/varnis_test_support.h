// Pieces of the device manager's tests: the tests' own device-control module
// linked into a machine ("Fake.VKM", fake_module.cpp), an application object
// whose scripted interface records its events and takes queued answers, and
// the reading of a scripted process's lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devmgr/VarnisApp.h"
#include "devmgr/tests/ScriptedInterface.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/machine.h"
#include "platform/win/registry/registry.h"

namespace varnis_test {

using namespace std::chrono_literals;
using plat::testing::ChildProcess;

inline constexpr char kFakeModule[] = "Fake.VKM";

// Values of an HKLM key, made when missing.
inline void SetRegistryValue(const std::string& path, const char* name, std::uint32_t type, const void* data,
                             std::uint32_t size) {
  plat::RegistryKey* key = nullptr;
  ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, path.c_str(), &key), 0u);
  plat::reg_set_value(key, name, type, data, size);
  plat::reg_close_key(key);
}
inline void SetRegistryText(const std::string& path, const char* name, const std::string& text) {
  SetRegistryValue(path, name, plat::kRegSz, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}
inline void SetRegistryDword(const std::string& path, const char* name, std::uint32_t value) {
  SetRegistryValue(path, name, plat::kRegDword, &value, sizeof value);
}

// A text followed by blanks up to `width` characters.
inline std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The fake module in the machine's system directory, its settings file
// written, and the driver directory it names (FAKEVKMDIR) made.
inline void LinkFakeModule(const plat::testing::ScopedMachine& machine, const std::string& settings) {
  namespace fs = std::filesystem;
  fs::create_directories(plat::system_dir());
  fs::create_symlink(plat::testing::sibling_program("varnis-fake-module"), fs::path(plat::system_dir()) / kFakeModule);
  plat::testing::write_file(machine.path("fake-module.ini"), "[Module]\n" + settings);
  fs::create_directories(machine.path("fake/bin"));
  ::setenv("FAKEVKMDIR", machine.path("fake").c_str(), 1);
}

inline std::string FakeLog(const plat::testing::ScopedMachine& machine) {
  return plat::testing::read_file(machine.path("fake-module.log"));
}

// An application object whose interface records every event and answers
// from a queue ("0" once it is empty); `main`, when given, runs the main
// dialog.
class RecordedApp {
 public:
  explicit RecordedApp(const std::string& commandLine = "Varnis.exe", ScriptedInterface::MainLoop main = {})
      : ui_([this](const std::string& event) { events_.push_back(event); },
            [this] {
              if (answers_.empty()) return std::string("0");
              std::string answer = answers_.front();
              answers_.pop_front();
              return answer;
            },
            std::move(main)),
        app_(ui_, commandLine) {}

  CVarnisApp& App() { return app_; }
  ScriptedInterface& Ui() { return ui_; }
  std::vector<std::string>& Events() { return events_; }
  void Answer(const std::string& answer) { answers_.push_back(answer); }

 private:
  std::vector<std::string> events_;
  std::deque<std::string> answers_;
  ScriptedInterface ui_;
  CVarnisApp app_;
};

// The next line of a scripted process that starts with `prefix`, the lines
// before it skipped; empty when none comes.
inline std::string Expect(ChildProcess& process, const std::string& prefix,
                          std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  for (;;) {
    std::string line = process.read_line(timeout);
    if (line.empty() || line.rfind(prefix, 0) == 0) return line;
  }
}

// A command to a scripted process's main dialog, and its answer line.
inline std::string Command(ChildProcess& process, const std::string& line, const std::string& answer,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
  process.write_line(line);
  return Expect(process, answer, timeout);
}

}  // namespace varnis_test
