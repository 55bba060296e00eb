// What a device client does on its own, with no kernel host to talk to.
#include "platform/win/devices/device.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_fixture.h"
#include "platform/win/machine/errors.h"

namespace plat {
namespace {

// Every name fails the same way while no host runs: a well-formed device path, a bare name, the
// prefix alone, a null pointer and a 304-character path each give kNullHandle with
// kErrorFileNotFound.
TEST(DeviceTest, OpenWithoutHostOrWithABadNameFindsNoFile) {
  plat::testing::ScopedMachine machine;
  std::string too_long = "\\\\.\\" + std::string(300, 'A');
  const char* names[] = {"\\\\.\\STAVRO", "STAVRO", "\\\\.\\", nullptr, too_long.c_str()};
  for (const char* name : names) {
    // Resetting first shows that each failed open sets the error itself and does not just leave an
    // earlier value.
    set_last_error(kErrorSuccess);
    EXPECT_EQ(open_device(name), kNullHandle);
    EXPECT_EQ(last_error(), kErrorFileNotFound);
  }
}

TEST(DeviceTest, UnknownDeviceHandleIsInvalid) {
  plat::testing::ScopedMachine machine;
  // The device bit makes this look like a device handle, though nothing ever opened it.
  Handle never_opened = kDeviceHandleBit | 12345;
  std::uint32_t out = 0, returned = 7;
  EXPECT_FALSE(device_io_control(never_opened, 0x222020, nullptr, 0, &out, sizeof out, &returned));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  // returned starts at 7, so this checks that the failed call writes zero into it.
  EXPECT_EQ(returned, 0u);
  EXPECT_FALSE(close_handle(never_opened));
  EXPECT_FALSE(close_device(never_opened));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
}

}  // namespace
}  // namespace plat
