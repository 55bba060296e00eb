// LUT memory lies in the contiguous window below 0x4000000 that every host
// buffer's descriptor needs too, in every process of the machine: a client
// of another process may hold no more than its share of it in LUTs, and
// those clients together no more than theirs, so that none of them leaves
// the window to no one else. A LUT past a share is refused as out of memory
// (0x2C00047), with a line in the log. This process's own LUTs (its own
// requests) take from no share.
#pragma once

#include <cstdint>

#include "platform/win/processes/process.h"

inline constexpr std::uint64_t kLutClientShare = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kLutClientsShare = std::uint64_t{24} << 20;

// A block of `size` bytes (whole pages) claimed from the share of the client
// whose request this thread serves; false when it would pass a share. Given
// back at the claim's end unless a block was kept for it.
class LutShareClaim {
 public:
  explicit LutShareClaim(std::uint64_t size);
  ~LutShareClaim();
  LutShareClaim(const LutShareClaim&) = delete;
  LutShareClaim& operator=(const LutShareClaim&) = delete;
  explicit operator bool() const { return granted_; }
  // The block made with the claim now holds it.
  void Keep(const void* block);

 private:
  plat::ProcessIdentity client_{};
  std::uint64_t bytes_ = 0;
  bool granted_ = false;
};

// The block went back: what it held of its client's share goes back too.
void LutShareGiveBack(const void* block);
