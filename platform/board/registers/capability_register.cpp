/*
 * Maps firmware option bits to the 0x5000 capability word: option 0x80 sets 0x20, option 0x8 sets
 * 0x2, and any other bit adds nothing.
 */
#include "platform/board/registers/capability_register.h"

namespace plat::board {

std::uint32_t firmware_capabilities(std::uint32_t option_bits) {
  std::uint32_t word = 0;
  if ((option_bits & kFirmwareKernelOption) != 0) word |= kCapabilityKernel;
  if ((option_bits & kFirmwareFlatFieldOption) != 0) word |= kCapabilityFlatField;
  return word;
}

}  // namespace plat::board
