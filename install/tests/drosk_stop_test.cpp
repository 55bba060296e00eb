// A program service installed, started and stopped through "Drosk.dll": the
// service's process runs and ends, and the stop-progress dialog shows, names
// the service and ends as the service stops, after nine ticks when it does
// not, or at once when Cancel, closing or destroying ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "install/tests/install_machine.h"
#include "platform/win/dialogs/dialogs.h"
#include "platform/win/services/services.h"

namespace drosk_test {
namespace {

constexpr const char* kDialog = "dialog 101 \"Service Manager\" ";

// The ticks the last stop-progress dialog counted; -1 when none ended.
int TicksOfLastDialog(const std::string& log) {
  const std::regex ended("dialog 101 \"Service Manager\" ended with 0 after ([0-9]+) timer ticks");
  int ticks = -1;
  for (std::sregex_iterator it(log.begin(), log.end(), ended), end; it != end; ++it) ticks = std::stoi((*it)[1]);
  return ticks;
}

bool Shows(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// An own-process service of the tests' program, started.
void InstallAndStart(const InstallMachine& machine, const char* name) {
  const DroskExports& drosk = machine.drosk();
  ASSERT_EQ(drosk.CreateUserService(name, kServiceProgram, plat::kServiceDemandStart, 2), 0);
  ASSERT_EQ(drosk.StartServiceEx(name), 0);
  ASSERT_TRUE(ServiceReaches(name, plat::kServiceRunning));
}

std::string StopFailure(const std::string& name) {
  return "\"Installation Setup Error\" [OK]: Error: Cannot stop the " + name +
         " service. You may not have the required privilege and/or the service is currently being used. Close all "
         "applications using this service.";
}

TEST(DroskStopTest, AServiceStopsWithinTheNineTicksWhileTheDialogNamesIt) {
  InstallMachine machine;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(machine, "DroskTestSvc"));
  // Started again while it runs: nothing to do.
  EXPECT_EQ(machine.drosk().StartServiceEx("DroskTestSvc"), 0);
  EXPECT_EQ(ServiceState("DroskTestSvc"), plat::kServiceRunning);

  EXPECT_EQ(machine.drosk().StopServiceEx("DroskTestSvc"), 0);
  EXPECT_EQ(ServiceState("DroskTestSvc"), plat::kServiceStopped);
  const std::string log = machine.Log();
  EXPECT_TRUE(Shows(log, std::string(kDialog) + "opened")) << log;
  EXPECT_TRUE(Shows(log, std::string(kDialog) + "control 1000: Stopping Service DroskTestSvc ...")) << log;
  // The service takes more than a tick to stop.
  const int ticks = TicksOfLastDialog(log);
  EXPECT_GE(ticks, 1) << log;
  EXPECT_LT(ticks, 9) << log;
  EXPECT_FALSE(Shows(log, "message box")) << log;

  // Stopped already: the dialog ends as it opens.
  EXPECT_EQ(machine.drosk().StopServiceEx("DroskTestSvc"), 0);
  EXPECT_EQ(TicksOfLastDialog(machine.Log()), 0);
}

TEST(DroskStopTest, AServiceThatIgnoresTheStopEndsTheDialogAfterNineTicksAndTheStopFails) {
  InstallMachine machine;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(machine, "DeafTestSvc"));
  EXPECT_EQ(machine.drosk().StopServiceEx("DeafTestSvc"), -1);
  EXPECT_EQ(ServiceState("DeafTestSvc"), plat::kServiceRunning);
  const std::string log = machine.Log();
  EXPECT_EQ(TicksOfLastDialog(log), 9) << log;
  EXPECT_TRUE(Shows(log, StopFailure("DeafTestSvc"))) << log;
}

TEST(DroskStopTest, CancelClosingAndDestroyingEndTheWaitAtOnce) {
  const struct {
    const char* what;
    std::uint32_t message;
    std::uintptr_t wparam;
  } cases[] = {{"Cancel", plat::kWmCommand, plat::kIdCancel},
               {"close", plat::kWmClose, 0},
               {"destroy", plat::kWmDestroy, 0}};
  InstallMachine machine;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(machine, "DeafTestSvc"));
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    ASSERT_TRUE(plat::queue_dialog_message("Service Manager", test.message, test.wparam));
    EXPECT_EQ(machine.drosk().StopServiceEx("DeafTestSvc"), -1);
    const std::string log = machine.Log();
    EXPECT_EQ(TicksOfLastDialog(log), 0) << log;
    EXPECT_TRUE(Shows(log, std::string(kDialog) + "takes queued message " + std::to_string(test.message))) << log;
  }
  // A command of another control leaves the dialog waiting.
  ASSERT_TRUE(plat::queue_dialog_message("Service Manager", plat::kWmCommand, 1000));
  EXPECT_EQ(machine.drosk().StopServiceEx("DeafTestSvc"), -1);
  EXPECT_EQ(TicksOfLastDialog(machine.Log()), 9);
}

TEST(DroskStopTest, TheLibraryMayGoWhileAServiceItStartedRunsAndEnds) {
  InstallMachine machine;
  ASSERT_NO_FATAL_FAILURE(InstallAndStart(machine, "DroskTestSvc"));
  machine.UnloadDrosk();
  // The service's process ends after the library was unloaded; this process
  // goes on (the start's wait for the process ran in the library's code).
  const plat::Handle manager = plat::open_sc_manager(nullptr, nullptr, plat::kScManagerAllAccess);
  const plat::Handle service = plat::open_service(manager, "DroskTestSvc", plat::kServiceAllAccess);
  plat::ServiceStatus status{};
  EXPECT_TRUE(plat::control_service(service, plat::kServiceControlStop, &status));
  EXPECT_TRUE(ServiceReaches("DroskTestSvc", plat::kServiceStopped));
  plat::close_service_handle(service);
  plat::close_service_handle(manager);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ServiceState("DroskTestSvc"), plat::kServiceStopped);
}

TEST(DroskStopTest, AServiceWithoutItsKeyCountsAsStoppedAndAMissingOneCannotStart) {
  InstallMachine machine;
  EXPECT_EQ(machine.drosk().StopServiceEx("NoSuchSvc"), 0);
  std::string log = machine.Log();
  EXPECT_FALSE(Shows(log, "message box")) << log;
  EXPECT_FALSE(Shows(log, "dialog")) << log;
  // On the way its key was made, empty.
  EXPECT_TRUE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\NoSuchSvc"));

  EXPECT_EQ(machine.drosk().StartServiceEx("MissingSvc"), -1);
  log = machine.Log();
  EXPECT_TRUE(Shows(log, "\"Installation Setup Error\" [OK]: Error: Cannot start the MissingSvc service. You may not "
                         "have the required privilege and/or the service does not exist."))
      << log;
}

}  // namespace
}  // namespace drosk_test
