// A status of the SDK as the samples print it: the module that answered and
// its error kind in words, or by its number where it has none.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "source/samples/sdk_status.h"

namespace {

TEST(SdkStatusText, NamesTheModuleAndTheKind) {
  struct Case {
    std::uint32_t status;
    const char* text;
  };
  const Case cases[] = {
      {0, "0x0 (success)"},
      {0xFFFFFFFFu, "0xffffffff (no answer from the server)"},
      {0x80003C, "0x80003c (buffer: the file cannot be created)"},
      {0x80003F, "0x80003f (buffer: the file cannot be written)"},
      {0x4C00050, "0x4c00050 (transfer: incompatible destination)"},
      {0x300003C, "0x300003c (manager: error kind 0x3c)"},
      {0x6400034, "0x6400034 (general I/O: no such unit)"},
      {0x56, "0x56 (server: general failure)"},
      {0x78000FF, "0x78000ff (serial: error kind 0xff)"},
  };
  for (const Case& c : cases) EXPECT_EQ(sdk_requests::StatusText(c.status), c.text) << std::hex << c.status;
}

}  // namespace
