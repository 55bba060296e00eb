// Bayer working lines that cannot be had: every method answers 0x800047 at
// every level and leaves its destination as it was. The process's address
// space is capped just above what it maps, the conversion's buffers made, so
// that its working lines (11 bytes a pixel and more, tens of megabytes here)
// cannot be mapped; the cap is lifted before anything else runs. A program of
// its own: under the address checker a failed allocation must come back
// empty (allocator_may_return_null) instead of ending the program, which no
// other test should be subject to.
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "buffer-formats/tests/KernelCases.h"
#include "buffer-formats/tests/TestBuffer.h"
#include "source/QelLut/LutRecord.h"

extern "C" __attribute__((used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

std::uint64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// The address space capped at what the process maps now and `room` more, for
// the scope.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(std::uint64_t room) {
    getrlimit(RLIMIT_AS, &saved_);
    const std::uint64_t mapped = MappedBytes();
    rlimit cap = saved_;
    cap.rlim_cur = mapped + room;
    capped_ = mapped != 0 && setrlimit(RLIMIT_AS, &cap) == 0;
  }
  ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
  bool Capped() const { return capped_; }

 private:
  rlimit saved_{};
  bool capped_ = false;
};

std::uint32_t Convert(TestBuffer& source, TestBuffer& destination, std::uint32_t flags) {
  const float gains[3] = {1.5f, 1.0f, 1.25f};
  return Dispatch(BufferFormatOps.BayerConvert, source.desc(), static_cast<const BufferDescriptor*>(destination.desc()),
                  flags, gains, static_cast<const LutRecord*>(nullptr));
}

TEST(BayerWorkingMemory, LinesThatCannotBeHadAnswer0x800047AndWriteNothing) {
  constexpr std::uint32_t kWidth = 1u << 21, kHeight = 7;  // 7 lines: every method computes some
  constexpr std::uint64_t kRoom = 8u << 20;                // below the 22 MiB the least method takes
  for (const std::uint32_t format : {kBufferFormatMono8, kBufferFormatMono16}) {
    TestBuffer source(format, kWidth, kHeight), destination(kBufferFormatRgb888, kWidth, kHeight);
    source->significantBits = format == kBufferFormatMono8 ? 8 : 12;
    source.Randomize(format);
    std::memset(destination.Image(), kUntouchedByte, destination.ImageBytes());
    const std::vector<std::uint8_t> before = Untouched(destination.ImageBytes());
    const auto untouched = [&] {
      return std::memcmp(destination.Image(), before.data(), before.size()) == 0 && destination.GuardsIntact();
    };
    for (FmtKernelLevel level : Levels()) {
      ScopedLevel forced(level);
      for (std::uint32_t method : {0x10u, 0x20u, 0x40u, 0x80u, 0x100u}) {
        SCOPED_TRACE(std::to_string(source->bitsPerElement) + "-bit " + LevelName(level) + " method " +
                     std::to_string(method));
        std::uint32_t status = 0;
        bool capped = false;
        {
          AddressSpaceCap cap(kRoom);
          capped = cap.Capped();
          if (capped) status = Convert(source, destination, method | 1);
        }
        ASSERT_TRUE(capped);
        EXPECT_EQ(status, 0x800047u);
        ASSERT_TRUE(untouched());
      }
    }
    // Without the cap the same conversions succeed: the cap alone refused them.
    for (std::uint32_t method : {0x10u, 0x20u, 0x40u, 0x80u, 0x100u}) EXPECT_EQ(Convert(source, destination, method | 1), 0u);
  }
}

}  // namespace
