// A kernel-driver service follows what the machine's kernel host has loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/accounts/administrator.h"
#include "platform/win/machine/errors.h"
#include "platform/win/services/services.h"

namespace plat {
namespace {

std::uint32_t state_of(Handle service) {
  ServiceStatus status{};
  // A failed query yields 0 rather than a state taken from the status.
  return query_service_status(service, &status) ? status.current_state : 0;
}

// Folds success into kErrorSuccess so each call's outcome compares as one error code.
std::uint32_t error_of(bool ok) { return ok ? kErrorSuccess : last_error(); }

TEST(DriverService, RunsWhileTheKernelHostHasItsFileLoaded) {
  testing::ScopedMachine machine;
  // Without root, the process's own group is made the administrators group so it may create and
  // control services.
  if (::geteuid() != 0) {
    ASSERT_TRUE(set_administrators_group(std::to_string(::getgid()).c_str()));
  }
  Handle manager = open_sc_manager(nullptr, nullptr, kScManagerAllAccess);
  Handle service = create_service(manager, "TestDrv", "TestDrv", kServiceAllAccess, kServiceKernelDriver,
                                  kServiceDemandStart, kServiceErrorNormal, "System32\\Drivers\\TESTDRV.sys", nullptr);
  ASSERT_NE(service, kNullHandle) << last_error();
  Handle other = create_service(manager, "Other", nullptr, kServiceAllAccess, kServiceKernelDriver,
                                kServiceDemandStart, kServiceErrorNormal, "System32\\Drivers\\Other.sys", nullptr);
  ASSERT_NE(other, kNullHandle) << last_error();
  EXPECT_EQ(state_of(service), kServiceStopped);
  // A fresh machine has no driver files until a kernel host starts on it.
  EXPECT_EQ(error_of(start_service(service, 0, nullptr)), kErrorFileNotFound);
  {
    testing::KernelHostProcess host({"FolvantX4Full"}, "TestDrv.SYS");
    ASSERT_TRUE(host.ready());
    // The service whose image is TESTDRV.sys runs though the host loaded TestDrv.SYS, so case is
    // not compared; Other stays stopped.
    EXPECT_EQ(state_of(service), kServiceRunning);
    EXPECT_EQ(state_of(other), kServiceStopped);
    EXPECT_EQ(error_of(start_service(service, 0, nullptr)), kErrorServiceAlreadyRunning);
    ServiceStatus status{};
    // Stopping a running driver is refused as an invalid control, and the status filled in still
    // reports running.
    EXPECT_EQ(error_of(control_service(service, kServiceControlStop, &status)), kErrorInvalidServiceControl);
    EXPECT_EQ(status.current_state, kServiceRunning);
    // Marked, it stays while the host holds the driver.
    ASSERT_TRUE(delete_service(service));
    ASSERT_TRUE(close_service_handle(service));
    // After delete and close, reopening by name still succeeds because the host still holds the
    // driver.
    service = open_service(manager, "TestDrv", kServiceQueryStatus);
    ASSERT_NE(service, kNullHandle);
    EXPECT_EQ(host.stop(), 0);
  }
  // Once the host exits the service is stopped; closing this last handle then removes it, so the
  // next open fails as nonexistent.
  EXPECT_EQ(state_of(service), kServiceStopped);
  ASSERT_TRUE(close_service_handle(service));
  EXPECT_EQ(open_service(manager, "TestDrv", kServiceQueryStatus), kNullHandle);
  EXPECT_EQ(last_error(), kErrorServiceDoesNotExist);
  // Other's file is there only while the host runs, so starting it fails again as file not found.
  EXPECT_EQ(error_of(start_service(other, 0, nullptr)), kErrorFileNotFound);
  close_service_handle(other);
  // A driver file the system directory holds loads only as a kernel host starts.
  Handle again = create_service(manager, "Again", nullptr, kServiceAllAccess, kServiceKernelDriver,
                                kServiceDemandStart, kServiceErrorNormal, "System32\\TestDrv.SYS", nullptr);
  // An image outside System32\Drivers is answered as not supported rather than file not found.
  EXPECT_EQ(error_of(start_service(again, 0, nullptr)), kErrorNotSupported);
  close_service_handle(again);
  close_service_handle(manager);
}

}  // namespace
}  // namespace plat
