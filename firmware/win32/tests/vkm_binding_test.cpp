// The device-control module's binding under message threads: entries asked
// for on three threads while the instance's close and open unload and load
// the module again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using plat::testing::ChildProcess;

class VkmBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = machine_.path("app");
    fs::create_directories(folder);
    fs::copy_file(plat::testing::sibling_program("quillet-helper-vkm"), folder + "/quillet-helper-vkm");
    for (const char* library : {"Ormel.VKM", "QelLog.dll"})
      fs::create_symlink(plat::testing::sibling_program(library), folder + "/" + library);
    process_ = std::make_unique<ChildProcess>(folder + "/quillet-helper-vkm", std::vector<std::string>{});
    ASSERT_EQ(process_->read_line(), "ready");
  }
  std::string Ask(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    process_->write_line(line);
    return process_->read_line(timeout);
  }

  plat::testing::ScopedMachine machine_;
  std::unique_ptr<ChildProcess> process_;
};

// No caller runs into code an unload unmapped (the process would die) or
// reads a half-bound table (the sanitizer build would stop it), and none
// holds an unload off (each would wait out its bound, the storm its time-out).
TEST_F(VkmBinding, EntriesCalledOnThreeThreadsWhileTheModuleIsUnloadedAndLoadedAgainAnswer) {
  ASSERT_EQ(Ask("load"), "1");
  EXPECT_EQ(Ask("call"), "0 YATFOLVA4XDIR");
  // A loaded machine may take its time (150 rounds took over 20 s under the
  // sanitizers beside a parallel test run); an unload held off would take its
  // bound, seconds, a round.
  const std::string storm = Ask("storm 150", std::chrono::seconds(200));
  ASSERT_EQ(storm.rfind("storm ", 0), 0u) << storm;
  EXPECT_GE(std::stoul(storm.substr(6)), 150u);  // at least one call answered after each load
  EXPECT_EQ(Ask("loaded"), "1");
  EXPECT_EQ(Ask("call"), "0 YATFOLVA4XDIR");
}

}  // namespace
