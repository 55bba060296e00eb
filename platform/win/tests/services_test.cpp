// The service control manager with real service processes of the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/objects/access.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/machine.h"
#include "platform/win/processes/process.h"
#include "platform/win/registry/registry.h"
#include "platform/win/services/service_channel.h"
#include "platform/win/services/service_state.h"
#include "platform/win/services/services.h"

namespace plat {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ScopedMachine;
using testing::read_file;
using testing::sibling_program;

constexpr const char* kName = "QelTestSvc";
// An expandable path to the helper copied into the system directory; its serve argument makes it
// run as a service.
constexpr const char* kImagePath = "%SystemRoot%\\System32\\plat-helper-service serve";

// A fresh machine whose caller is an administrator (root is; anyone else is
// made one through the machine's administrators group), with the service
// helper in its system directory.
class Services : public ::testing::Test {
 protected:
  // A caller that is not root becomes an administrator when its group is named as the machine's
  // administrators group; root already is one.
  void SetUp() override {
    if (::geteuid() != 0) {
      ASSERT_TRUE(set_administrators_group(std::to_string(::getgid()).c_str()));
    }
    fs::create_directories(system_dir());
    // The helper is copied into the machine so that the image path, resolved inside it, finds the
    // program.
    fs::copy_file(sibling_program("plat-helper-service"), system_dir() + "/plat-helper-service");
    report_ = machine_.path("service-report.txt");
    // Full access is needed to create and delete the test service.
    manager_ = open_sc_manager(nullptr, nullptr, kScManagerAllAccess);
    ASSERT_NE(manager_, kNullHandle) << last_error();
  }
  void TearDown() override {
    // No service process outlives its machine.
    if (Handle service = open_service(manager_, kName, kServiceAllAccess)) {
      ServiceStatus status{};
      control_service(service, kServiceControlStop, &status);
      delete_service(service);
      close_service_handle(service);
    }
    close_service_handle(manager_);
  }

  // Creates a demand-start service in its own process with the shared image path. A failure is
  // reported, but the null handle is still returned so that the caller's ASSERT stops the test.
  Handle create_test_service() {
    Handle service = create_service(manager_, kName, "Qel Test Service", kServiceAllAccess, kServiceWin32OwnProcess,
                                    kServiceDemandStart, kServiceErrorNormal, kImagePath, nullptr);
    EXPECT_NE(service, kNullHandle) << last_error();
    return service;
  }

  // Passes the report path and one argument that contains a blank; the helper writes its main's
  // arguments and its pid into that report.
  bool start(Handle service) {
    const char* arguments[] = {report_.c_str(), "two words"};
    return start_service(service, 2, arguments);
  }

  std::string report() const { return read_file(report_); }

  // The service process's id, as its main reported it.
  pid_t service_pid() const {
    const std::string text = report();
    const std::size_t at = text.find("pid ");
    // Reads the number after "pid ", or gives -1 when the helper has not written it yet.
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 4));
  }

  // The account a helper runs as to be a non-administrator: "nobody" when the
  // test runs as root (-1 when it runs as another user, whose administrator
  // rights the machine's setting takes away until
  // restore_administrator()).
  long non_administrator() {
    if (::geteuid() == 0) {
      ::chmod(machine_.dir().c_str(), 0755);  // the machine's folder is everyone's
      return 65534;
    }
    EXPECT_TRUE(set_administrators_group(nullptr));
    return -1;
  }
  void restore_administrator() {
    if (::geteuid() != 0) {
      ASSERT_TRUE(set_administrators_group(std::to_string(::getgid()).c_str()));
    }
  }

  ScopedMachine machine_;
  std::string report_;
  Handle manager_ = kNullHandle;
};

// The service reaches the state (its main reports on its own thread).
bool reaches(Handle service, std::uint32_t state) {
  // Polls every 10 ms, 2000 times, so a state gets about 20 seconds to appear; a failed query
  // counts as not there yet.
  ServiceStatus status{};
  for (int i = 0; i < 2000; ++i) {
    if (query_service_status(service, &status) && status.current_state == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Turns a call's result into an error code: kErrorSuccess on success, otherwise the last error.
std::uint32_t error_of(bool ok) { return ok ? kErrorSuccess : last_error(); }

struct RegistryValue {
  std::uint32_t type = kRegNone;
  std::string text;
  std::uint32_t number = 0;
};

// Reads one value of the test service's key. A DWORD goes into number, anything else is read as a
// NUL-terminated string, and a missing key or value leaves the type at kRegNone.
RegistryValue service_value(const char* name) {
  RegistryValue value;
  RegistryKey* key = nullptr;
  const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName;
  if (reg_open_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return value;
  char data[512] = {};
  std::uint32_t size = sizeof data;
  if (reg_query_value(key, name, &value.type, data, &size) == kErrorSuccess) {
    if (value.type == kRegDword) std::memcpy(&value.number, data, sizeof value.number);
    else value.text = data;
  }
  reg_close_key(key);
  return value;
}

// Whether the service still has its key; a deletion is complete only once the key is gone.
bool service_key_exists() {
  RegistryKey* key = nullptr;
  const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName;
  if (reg_open_key(RegistryRoot::kLocalMachine, path.c_str(), &key) != kErrorSuccess) return false;
  reg_close_key(key);
  return true;
}

TEST_F(Services, AServiceIsCreatedStartedControlledStoppedAndDeleted) {
  Handle service = create_test_service();
  ASSERT_NE(service, kNullHandle);
  ASSERT_TRUE(set_service_description(service, "Serves the tests"));
  struct Expected {
    const char* value;
    std::uint32_t type;
    std::uint32_t number;
    const char* text;
  };
  // The values the manager wrote: the numbers of the create flags, the image path kept as given
  // and typed to expand, the display name, LocalSystem as the account, and the description set
  // above.
  for (const Expected& e : {Expected{"Type", kRegDword, 0x10, ""}, Expected{"Start", kRegDword, 3, ""},
                            Expected{"ErrorControl", kRegDword, 1, ""}, Expected{"ImagePath", kRegExpandSz, 0, kImagePath},
                            Expected{"DisplayName", kRegSz, 0, "Qel Test Service"},
                            Expected{"ObjectName", kRegSz, 0, "LocalSystem"},
                            Expected{"Description", kRegSz, 0, "Serves the tests"}}) {
    const RegistryValue value = service_value(e.value);
    EXPECT_EQ(value.type, e.type) << e.value;
    EXPECT_EQ(value.number, e.number) << e.value;
    EXPECT_EQ(value.text, e.text) << e.value;
  }
  // Names ignore case, so the lower-case name collides with the existing service.
  EXPECT_EQ(create_service(manager_, "qeltestsvc", nullptr, kServiceAllAccess, kServiceWin32OwnProcess,
                           kServiceDemandStart, kServiceErrorNormal, kImagePath, nullptr),
            kNullHandle);
  EXPECT_EQ(last_error(), kErrorServiceExists);

  ServiceStatus status{};
  ASSERT_TRUE(query_service_status(service, &status));
  EXPECT_EQ(status.current_state, kServiceStopped);
  ASSERT_TRUE(start(service)) << last_error();
  ASSERT_TRUE(reaches(service, kServiceRunning));
  // A second start while the service runs fails with already running instead of starting another
  // process.
  EXPECT_EQ(error_of(start(service)), kErrorServiceAlreadyRunning);
  // The report's first line holds the main's arguments: the service name first, then the two start
  // arguments.
  EXPECT_EQ(report().substr(0, report().find('\n')), "main QelTestSvc " + report_ + " two words");

  struct Control {
    std::uint32_t code;
    std::uint32_t error;
    std::uint32_t state;
  };
  // Each control comes with the error and state it should leave. The custom code 133, pause and
  // continue succeed, while 5 and 256 are refused with invalid parameter and leave the service
  // running.
  for (const Control& c : {Control{133, kErrorSuccess, kServiceRunning}, Control{kServiceControlPause, kErrorSuccess, kServicePaused},
                           Control{kServiceControlContinue, kErrorSuccess, kServiceRunning},
                           Control{5, kErrorInvalidParameter, kServiceRunning},
                           Control{256, kErrorInvalidParameter, kServiceRunning}}) {
    status = ServiceStatus{};
    EXPECT_EQ(error_of(control_service(service, c.code, &status)), c.error) << c.code;
    if (c.error == kErrorSuccess) {
      EXPECT_EQ(status.current_state, c.state) << c.code;
    }
  }
  ASSERT_TRUE(control_service(service, kServiceControlStop, &status)) << last_error();
  // Stop may answer before the process is gone, so either pending or stopped is right here.
  EXPECT_TRUE(status.current_state == kServiceStopPending || status.current_state == kServiceStopped);
  ASSERT_TRUE(reaches(service, kServiceStopped));
  ASSERT_TRUE(query_service_status(service, &status));
  EXPECT_EQ(status.win32_exit_code, kErrorSuccess);
  // The service saw only the accepted controls, in the order sent and ending with stop; the
  // refused ones never reached it.
  EXPECT_NE(report().find("control 133\ncontrol 2\ncontrol 3\ncontrol 1\n"), std::string::npos) << report();
  EXPECT_EQ(error_of(control_service(service, kServiceControlStop, &status)), kErrorServiceNotActive);

  // Deleted: marked while a handle holds it, gone with the last handle.
  Handle second = open_service(manager_, "QELTESTSVC", kServiceQueryStatus);
  ASSERT_NE(second, kNullHandle);
  ASSERT_TRUE(delete_service(service));
  EXPECT_EQ(error_of(delete_service(service)), kErrorServiceMarkedForDelete);
  // While the service is marked, deleting, starting and creating its name again all fail with
  // marked for delete.
  EXPECT_EQ(error_of(start(service)), kErrorServiceMarkedForDelete);
  EXPECT_EQ(create_service(manager_, kName, nullptr, kServiceAllAccess, kServiceWin32OwnProcess, kServiceDemandStart,
                           kServiceErrorNormal, kImagePath, nullptr),
            kNullHandle);
  EXPECT_EQ(last_error(), kErrorServiceMarkedForDelete);
  ASSERT_TRUE(close_service_handle(service));
  // With the first handle closed, the key stays with DeleteFlag 1; only the close of the last
  // handle removes it.
  EXPECT_TRUE(service_key_exists());
  EXPECT_EQ(service_value("DeleteFlag").number, 1u);
  ASSERT_TRUE(close_service_handle(second));
  EXPECT_FALSE(service_key_exists());
  EXPECT_EQ(open_service(manager_, kName, kServiceQueryStatus), kNullHandle);
  EXPECT_EQ(last_error(), kErrorServiceDoesNotExist);
}

// Silent connections to a service's control channel (any account may make
// them) hold off no control: each is answered at once, not after theirs.
TEST_F(Services, SilentConnectionsToTheControlChannelHoldOffNoControl) {
  Handle service = create_test_service();
  ASSERT_TRUE(start(service)) << last_error();
  ASSERT_TRUE(reaches(service, kServiceRunning));
  // Its address, as any account reads it in the service's record.
  object_table::Slot* slot = service_state::find(*object_table::kernel(), kName);
  ASSERT_NE(slot, nullptr);
  sockaddr_un address{};
  // The record found in the kernel's object table gives the socket address of the service's
  // control channel.
  const socklen_t length = service_channel::address_of(service_state::record_of(*slot).channel, &address);
  std::vector<int> silent;
  // Forty non-blocking connections that never send anything; those whose connect fails are closed
  // and not counted, but at least 16 must be held.
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) silent.push_back(fd);
    else ::close(fd);
  }
  EXPECT_GE(silent.size(), 16u);
  // A custom control and then stop must each be answered within 2 seconds while all those
  // connections stay open and silent.
  for (std::uint32_t control : {133u, kServiceControlStop}) {
    const auto begun = std::chrono::steady_clock::now();
    ServiceStatus status{};
    EXPECT_TRUE(control_service(service, control, &status)) << control << ": " << last_error();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2)) << control;
  }
  EXPECT_TRUE(reaches(service, kServiceStopped));
  for (const int fd : silent) ::close(fd);
}

TEST_F(Services, AKilledServiceProcessIsMarkedStoppedAndStartsAgain) {
  Handle service = create_test_service();
  ASSERT_TRUE(start(service)) << last_error();
  ASSERT_TRUE(reaches(service, kServiceRunning));
  const std::string text = report();
  const std::size_t at = text.find("pid ");
  ASSERT_NE(at, std::string::npos) << text;
  // The pid comes from the report the service's main wrote.
  const pid_t pid = std::stoi(text.substr(at + 4));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(reaches(service, kServiceStopped));
  ServiceStatus status{};
  ASSERT_TRUE(query_service_status(service, &status));
  // A process that dies unasked reads stopped, with the aborted exit code, and accepts no
  // controls.
  EXPECT_EQ(status.win32_exit_code, kErrorProcessAborted);
  EXPECT_EQ(status.controls_accepted, 0u);
  EXPECT_EQ(error_of(control_service(service, 133, &status)), kErrorServiceNotActive);
  // Started again, it runs and stops as before.
  ASSERT_TRUE(start(service)) << last_error();
  ASSERT_TRUE(reaches(service, kServiceRunning));
  ASSERT_TRUE(control_service(service, kServiceControlStop, &status));
  ASSERT_TRUE(reaches(service, kServiceStopped));
  close_service_handle(service);
}

// With no handle held over its death, the dead process's references go at
// the next open of the manager; what became of the service stays.
TEST_F(Services, AKilledServiceReadsAbortedWhoeverAsksWhenever) {
  Handle service = create_test_service();
  ASSERT_TRUE(start(service)) << last_error();
  ASSERT_TRUE(reaches(service, kServiceRunning));
  const pid_t pid = service_pid();
  ASSERT_GT(pid, 0) << report();
  // The only handle is closed first, so no handle is held while the process dies.
  ASSERT_TRUE(close_service_handle(service));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Waits up to about 20 seconds for the pid to be gone before asking about the service.
  for (int i = 0; i < 2000 && is_process_id_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(is_process_id_alive(pid));
  // Opening a new manager handle is where the dead process's references are dropped.
  const Handle manager = open_sc_manager(nullptr, nullptr, kScManagerAllAccess);
  ASSERT_NE(manager, kNullHandle) << last_error();
  service = open_service(manager, kName, kServiceAllAccess);
  ASSERT_NE(service, kNullHandle) << last_error();
  ServiceStatus status{};
  ASSERT_TRUE(query_service_status(service, &status));
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_EQ(status.win32_exit_code, kErrorProcessAborted);
  ASSERT_TRUE(close_service_handle(service));
  ASSERT_TRUE(close_service_handle(manager));
  const long uid = non_administrator();
  // The helper asks for the status once as a non-administrator and once as the test's own account
  // (-1); both must print the same status line.
  for (const long account : {uid, -1L}) {
    ChildProcess other(sibling_program("plat-helper-service"), {"status", std::to_string(account)});
    EXPECT_EQ(other.read_line(), "status 1 1067") << account;
    EXPECT_EQ(other.wait(), 0);
  }
  restore_administrator();
  // Removed, it is forgotten: one of its name made anew was never started.
  service = open_service(manager_, kName, kServiceAllAccess);
  ASSERT_TRUE(delete_service(service));
  ASSERT_TRUE(close_service_handle(service));
  // Once deleted with its last handle closed, the service's record leaves the kernel table, so a
  // new service of the same name reads exit code 0 rather than the old aborted one.
  EXPECT_EQ(service_state::find(*object_table::kernel(), kName), nullptr);
  service = create_test_service();
  ASSERT_TRUE(query_service_status(service, &status));
  EXPECT_EQ(status.current_state, kServiceStopped);
  EXPECT_EQ(status.win32_exit_code, 0u);
  ASSERT_TRUE(close_service_handle(service));
}

TEST_F(Services, AProgramThatIsNoServiceNeverRuns) {
  // The image runs the helper with exit 0, which never connects as a service.
  Handle service = create_service(manager_, kName, nullptr, kServiceAllAccess, kServiceWin32OwnProcess,
                                  kServiceDemandStart, kServiceErrorNormal,
                                  "C:\\Windows\\System32\\plat-helper-service exit 0", nullptr);
  ASSERT_NE(service, kNullHandle);
  // Start waits for the service to report and gives up with request timeout, and the service stays
  // stopped.
  EXPECT_EQ(error_of(start_service(service, 0, nullptr)), kErrorServiceRequestTimeout);
  ServiceStatus status{};
  ASSERT_TRUE(query_service_status(service, &status));
  EXPECT_EQ(status.current_state, kServiceStopped);
  close_service_handle(service);
  // The service's own program run by hand finds no manager behind it.
  ChildProcess by_hand(sibling_program("plat-helper-service"), {"serve"});
  // Run outside the manager, the helper's dispatcher fails to connect and prints
  // kErrorFailedServiceControllerConnect.
  EXPECT_EQ(by_hand.read_line(), "dispatcher " + std::to_string(kErrorFailedServiceControllerConnect));
  // A missing program; an unquoted path with blanks that names a program
  // whole (this one no service either).
  fs::create_directories(machine_.path("drives/c/Program Files/Svc Dir"));
  fs::copy_file(sibling_program("plat-helper-service"), machine_.path("drives/c/Program Files/Svc Dir/svc helper"));
  // A missing image fails with file not found. The unquoted path with blanks resolves to the whole
  // file name, so the program starts, but it then times out because it is no service.
  const std::pair<const char*, std::uint32_t> programs[] = {
      {"C:\\Nowhere\\none.exe", kErrorFileNotFound},
      {"C:\\Program Files\\Svc Dir\\svc helper", kErrorServiceRequestTimeout},
  };
  for (const auto& [path, error] : programs) {
    Handle other = create_service(manager_, "Other", nullptr, kServiceAllAccess, kServiceWin32OwnProcess,
                                  kServiceDemandStart, kServiceErrorNormal, path, nullptr);
    EXPECT_EQ(error_of(start_service(other, 0, nullptr)), error) << path;
    delete_service(other);
    close_service_handle(other);
  }
}

TEST_F(Services, CreateRefusesBadRequests) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::uint32_t start;
    std::uint32_t error_control;
    const char* path;
    std::uint32_t error;
  };
  // One character over the longest allowed name.
  const std::string long_name(kMaxServiceName + 1, 'x');
  // Bad names fail with invalid name; a bad type, start type or error control, or an empty path,
  // fails with invalid parameter.
  for (const Case& c : {Case{"", 0x10, 3, 1, "x", kErrorInvalidName}, Case{"a\\b", 0x10, 3, 1, "x", kErrorInvalidName},
                        Case{long_name.c_str(), 0x10, 3, 1, "x", kErrorInvalidName}, Case{"A", 0x40, 3, 1, "x", kErrorInvalidParameter},
                        Case{"A", 0x10, 5, 1, "x", kErrorInvalidParameter}, Case{"A", 0x10, 0, 1, "x", kErrorInvalidParameter},
                        Case{"A", 0x10, 3, 4, "x", kErrorInvalidParameter}, Case{"A", 0x10, 3, 1, "", kErrorInvalidParameter}}) {
    EXPECT_EQ(create_service(manager_, c.name, nullptr, kServiceAllAccess, c.type, c.start, c.error_control, c.path,
                             nullptr),
              kNullHandle);
    EXPECT_EQ(last_error(), c.error) << c.name << " " << c.type;
  }
  EXPECT_EQ(open_service(manager_, "Nothing", kServiceQueryStatus), kNullHandle);
  EXPECT_EQ(last_error(), kErrorServiceDoesNotExist);
  // Only the local machine is served, so a remote machine name fails with invalid name.
  EXPECT_EQ(open_sc_manager("\\\\other", nullptr, kScManagerConnect), kNullHandle);
  EXPECT_EQ(last_error(), kErrorInvalidName);
  // Its handles are the manager's own.
  EXPECT_FALSE(close_handle(manager_));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
}

TEST_F(Services, ANonAdministratorMayNeitherCreateNorChangeServices) {
  Handle service = create_test_service();
  ASSERT_NE(service, kNullHandle);
  close_service_handle(service);
  const long uid = non_administrator();
  // The helper, run as a non-administrator, tries each request and prints its error. Only
  // connecting to the manager gets 0; full or write access to the manager, creating a service and
  // opening the service with full access are all refused.
  ChildProcess other(sibling_program("plat-helper-service"), {"refusals", std::to_string(uid)});
  const std::vector<std::string> expected{"manager-all 5", "manager-write 5", "manager-connect 0", "create 5",
                                          "open-all 5"};
  for (const std::string& line : expected) EXPECT_EQ(other.read_line(), line);
  EXPECT_EQ(other.wait(), 0);
  // Gives administrator rights back so that TearDown can stop and delete the service.
  restore_administrator();
}

}  // namespace
}  // namespace plat
