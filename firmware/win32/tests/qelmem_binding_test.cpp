#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/support/machine_log.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using plat::testing::ChildProcess;

// The binding helper run from a folder of its own, beside only the libraries
// it is given: what it does not find there, it does not find at all (a fresh
// machine has no system directory).
class QelMemBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = machine_.path("app");
    fs::create_directories(folder_);
    fs::copy_file(plat::testing::sibling_program("quillet-helper-qelmem"), folder_ + "/quillet-helper-qelmem");
    Provide("Pardow.DLL");
    Provide("QelLog.dll");
  }
  // Puts a library of the build into the folder, under its own or another name.
  void Provide(const std::string& library, const std::string& as = "") {
    fs::create_symlink(plat::testing::sibling_program(library), folder_ + "/" + (as.empty() ? library : as));
  }
  ChildProcess& Start() {
    process_ = std::make_unique<ChildProcess>(folder_ + "/quillet-helper-qelmem", std::vector<std::string>{});
    EXPECT_EQ(process_->read_line(), "ready");
    return *process_;
  }
  std::string Ask(const std::string& line, std::chrono::seconds bound = std::chrono::seconds(20)) {
    process_->write_line(line);
    return process_->read_line(bound);
  }
  static std::size_t Count(const std::string& text) {
    const std::string log = plat::support::read_machine_log();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  plat::testing::ScopedMachine machine_;
  std::string folder_;
  std::unique_ptr<ChildProcess> process_;
};

TEST_F(QelMemBinding, AnAbsentLibraryIsTriedOnceUntilTheNextUnload) {
  Start();
  EXPECT_EQ(Ask("call"), "0");
  EXPECT_EQ(Count("QelMem Loader: Function QelMemAllocMsg not found in QelMem.dll"), 1u);
  // The library appears; the binding does not look again by itself.
  Provide("QelMem.dll");
  EXPECT_EQ(Ask("call"), "0");
  EXPECT_EQ(Ask("loaded"), "0");
  EXPECT_EQ(Count("QelMem Loader: Function QelMemAllocMsg not found in QelMem.dll"), 2u);
  EXPECT_EQ(Ask("load"), "0");
  // After an unload the next wrapper call binds it.
  EXPECT_EQ(Ask("unload"), "ok");
  EXPECT_EQ(Ask("call"), "1");
  EXPECT_EQ(Ask("loaded"), "1");
  // Bound already: success, and the label is kept for later lines.
  EXPECT_EQ(Ask("load Quillet.DLL"), "1");
  EXPECT_EQ(Ask("unload"), "ok");
  EXPECT_EQ(Ask("load"), "1");
  EXPECT_EQ(Ask("call"), "1");
}

TEST_F(QelMemBinding, MissingEntriesAreLoggedByNameWithTheLoadersLabel) {
  Provide("QelLog.dll", "QelMem.dll");  // a library without any of the entries
  Start();
  EXPECT_EQ(Ask("load Quillet.DLL"), "1");
  EXPECT_EQ(Ask("call"), "0");
  EXPECT_EQ(Count("Quillet.DLL: Function QelMemAllocMsg not found in QelMem.dll"), 1u);
}

// Wrappers called without pause on other threads while the library is
// unloaded and loaded again: none runs into code an unload unmapped (the
// process would die), and none holds an unload off (each would wait out its
// bound, and the storm its time-out).
TEST_F(QelMemBinding, AnUnloadWaitsForTheCallsInFlight) {
  Provide("QelMem.dll");
  Start();
  EXPECT_EQ(Ask("load"), "1");
  // A loaded machine may take its time; an unload held off would take 5 s a round.
  const std::string storm = Ask("storm 50", std::chrono::seconds(200));
  ASSERT_EQ(storm.rfind("storm ", 0), 0u) << storm;
  EXPECT_GE(std::stoul(storm.substr(6)), 50u);  // at least one call answered after each load
  EXPECT_EQ(Ask("loaded"), "1");
}

// A bind and release loop beside callers of a wrapper, which bind the
// library when they find it released: no release waits for a call that waits
// to bind (it would wait out its 5 s, leave the library mapped and its
// reference lost, and the next bind take another).
TEST_F(QelMemBinding, AReleaseBesideCallersThatBindItWaitsForNoneAndLeavesNoReference) {
  Provide("QelMem.dll");
  Start();
  const std::string loop = Ask("bindloop 150", std::chrono::seconds(200));
  std::istringstream reply(loop);
  std::string word;
  std::uint64_t answered = 0, longestMs = 0;
  reply >> word >> answered >> longestMs;
  ASSERT_EQ(word, "bindloop") << loop;
  EXPECT_GT(answered, 0u) << loop;
  EXPECT_LT(longestMs, 2500u) << loop;
  EXPECT_EQ(Count("QelMem Loader: UnloadQelMem => a call did not leave QelMem.dll, it stays loaded"), 0u);
}

}  // namespace
