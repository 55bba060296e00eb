// The processing kernel's commands: its 14 coefficients packed into nine
// FPGA registers (528 write, 529 read) and its control bits in 0x804
// (530, 531).
#include <array>

#include "source/QelAcq/board/AcqCmdArgs.h"
#include "source/QelAcq/board/AcqFpgaRegs.h"

namespace {

// Nine 32-bit registers 4 bytes apart start here.
constexpr std::uint32_t kKernelFirst = 0x501C;
constexpr std::uint32_t kKernelRegisters = 9;
constexpr std::uint32_t kCoefficients = 14;
constexpr std::uint32_t kKernelControl = 0x804;
// 528's input: a pair count at byte 0 and the client address of the pairs at byte 4.
constexpr std::uint32_t kPairListBytes = 16;

enum class Part : std::uint8_t { kWhole, kLow, kHigh };
struct Coefficient {
  std::uint32_t reg;
  Part part;
};
// Maps each coefficient id to where it lives. Id 0 is the high half of register 4, ids 1-4 are
// whole registers 5-8, and ids 5-13 take the low then high halves of registers 0 to 4 in turn,
// ending with the low half of register 4.
constexpr std::array<Coefficient, kCoefficients> kLayout = {{
    {4, Part::kHigh}, {5, Part::kWhole}, {6, Part::kWhole}, {7, Part::kWhole}, {8, Part::kWhole},
    {0, Part::kLow},  {0, Part::kHigh},  {1, Part::kLow},   {1, Part::kHigh},  {2, Part::kLow},
    {2, Part::kHigh}, {3, Part::kLow},   {3, Part::kHigh},  {4, Part::kLow},
}};

// For example, register 3 is at 0x501C + 12 = 0x5028.
constexpr std::uint32_t RegisterOf(std::uint32_t r) { return kKernelFirst + 4 * r; }

std::uint32_t Replace(std::uint32_t word, Part part, std::uint32_t value) {
  switch (part) {
    // A half-word part keeps the other half of the register and takes only the value's low 16
    // bits. For example, word 0x12345678 with kHigh and value 0xABCD gives 0xABCD5678.
    case Part::kLow: return (word & 0xFFFF0000u) | (value & 0xFFFFu);
    case Part::kHigh: return (word & 0x0000FFFFu) | ((value & 0xFFFFu) << 16);
    default: return value;
  }
}

std::uint32_t Extract(std::uint32_t word, Part part) {
  switch (part) {
    case Part::kLow: return word & 0xFFFFu;
    case Part::kHigh: return word >> 16;
    default: return word;
  }
}

QelStatus WriteCoefficients(const AcqCmdArgs& args) {
  // Without a kernel this answers 70, where 529-531 answer 76.
  if (!AcqKernelAvailable(args.board)) return kAcqCmdNotSupported;
  QelStatus status = AcqCmdNeedInput(args, kPairListBytes);
  if (status != 0) return status;
  std::vector<YatRegisterPairs> changes;
  // Here `reg` is a coefficient id, not a register address, and at most 14 pairs are read.
  status = AcqReadClientPairs(args.field<std::uint64_t>(4), args.field<std::uint32_t>(0), kCoefficients, &changes);
  if (status != 0) return status;
  // Every id is checked before any register is read, so one bad id leaves the board untouched.
  for (const YatRegisterPairs& change : changes)
    if (change.reg >= kCoefficients) return kAcqCmdIndexRange;
  std::array<YatRegisterPairs, kKernelRegisters> block{};
  // All nine registers are read first, so a half-word change keeps the current value of the other
  // half.
  for (std::uint32_t r = 0; r < kKernelRegisters; ++r) {
    block[r].reg = RegisterOf(r);
    status = FpgaReadReg(args.board, block[r].reg, &block[r].value);
    if (status != 0) return status;
  }
  // Changes apply in list order, so a repeated id keeps its last value.
  for (const YatRegisterPairs& change : changes) {
    const Coefficient& c = kLayout[change.reg];
    block[c.reg].value = Replace(block[c.reg].value, c.part, change.value);
  }
  // All nine registers go back in one block write, including those no change touched.
  return FpgaWriteBlock(args.board, block);
}

QelStatus ReadCoefficient(const AcqCmdArgs& args) {
  if (!AcqKernelAvailable(args.board)) return kAcqCmdNoKernel;
  QelStatus status = AcqCmdNeedInput(args, 8);
  if (status == 0) status = AcqCmdNeedOutput(args, 8);
  if (status != 0) return status;
  const std::uint32_t id = args.field<std::uint32_t>(0);
  if (id >= kCoefficients) return kAcqCmdCoefficientRange;
  std::uint32_t word = 0;
  status = FpgaReadReg(args.board, RegisterOf(kLayout[id].reg), &word);
  if (status != 0) return status;
  // The output echoes the id at byte 0 and holds the coefficient at byte 4.
  args.put<std::uint32_t>(0, id);
  args.put<std::uint32_t>(4, Extract(word, kLayout[id].part));
  return 0;
}

QelStatus SetControlBits(const AcqCmdArgs& args, std::uint32_t command) {
  if (!AcqKernelAvailable(args.board)) return kAcqCmdNoKernel;
  const QelStatus status = AcqCmdNeedInput(args, 4);
  if (status != 0) return status;
  const std::uint32_t flag = args.field<std::uint32_t>(0);
  // 530 writes bit 0 from the flag's low bit and always sets bit 1, leaving the other bits of
  // 0x804 alone. For example, flag 0 writes 0b10 under mask 0b11.
  if (command == 530) return FpgaSetBitReg(args.board, kKernelControl, (flag & 1u) | 2u, 3u);
  // Any other number reaching here sets or clears only bit 31: nonzero sets it, zero clears it.
  return FpgaSetBitReg(args.board, kKernelControl, flag != 0 ? 0x80000000u : 0u, 0x80000000u);
}

}  // namespace

QelStatus AcqKernelCommand(const AcqCmdArgs& args, std::uint32_t command) {
  switch (command) {
    case 528: return WriteCoefficients(args);
    case 529: return ReadCoefficient(args);
    default: return SetControlBits(args, command);
  }
}
