// LUT files: any bytes as a LUT file, loaded into a LUT of each storage kind
// and made into a LUT of its own (the legacy reader), the LUTs' blocks on the
// heap at their exact sizes. A LUT that took a file is then read entry by
// entry and rolled, so that entries and blocks that disagree are seen.
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "robustness/fuzz/FuzzSupport.h"
#include "source/QelLut/LutFile.h"
#include "source/QelLut/LutRoutines.h"

namespace {

using fuzz_support::SeedFile;

void* Block(std::uint64_t size, std::uint64_t* second) {
  *second = 0;
  return size == 0 ? nullptr : std::malloc(size);
}
void Release(void* block) { std::free(block); }
constexpr LutMemory kHeap{Block, Release};

struct Shape {
  std::uint32_t format;
  std::uint32_t entries;
};
// One LUT of each storage kind, small enough that a fuzzed file may fill it.
constexpr std::array<Shape, 6> kShapes{{
    {0x01010800, 16}, {0x01000A00, 12}, {0x61001800, 8}, {0x61001B00, 5}, {0x43000800, 9}, {0x43000C00, 7},
}};

LutRecord* Made(const Shape& shape) {
  LutRecord* record = nullptr;
  std::uint64_t second = 0;
  if (LutRecordMake(kHeap, shape.entries, shape.format, &record, &second) != QEL_OK) std::abort();
  std::memset(reinterpret_cast<void*>(record->data), 0x5A, LutShapeOf(*record).dataSize);
  return record;
}

// Every entry read, then the whole LUT rolled by one.
void Use(const LutRecord& record) {
  LutValue value{};
  LutArgs args;
  args.out = &value;
  for (args.first = 0; args.first < record.entries; ++args.first)
    LutFormatOps(kLutGetEntry, record.storageKind)(record, args);
  args.first = 1;
  LutFormatOps(kLutRoll, record.storageKind)(record, args);
}

// The saved file of a LUT of each kind, and a legacy file of each.
std::vector<SeedFile> Seeds() {
  std::vector<SeedFile> seeds;
  const std::string path = fuzz_support::Machine() + "/seed.lut";
  for (std::size_t k = 0; k < kShapes.size(); ++k) {
    LutRecord* record = Made(kShapes[k]);
    const std::uint64_t size = LutShapeOf(*record).dataSize;
    for (std::uint64_t b = 0; b < size; ++b) reinterpret_cast<std::uint8_t*>(record->data)[b] = static_cast<std::uint8_t>(b * 11);
    if (LutFileSave(*record, path.c_str()) == QEL_OK) seeds.push_back({"current-" + std::to_string(k), fuzz_support::ReadFile(path)});
    std::vector<std::uint8_t> legacy = fuzz_support::BytesOf(*record);
    const auto* data = reinterpret_cast<const std::uint8_t*>(record->data);
    legacy.insert(legacy.end(), data, data + size);
    seeds.push_back({"legacy-" + std::to_string(k), legacy});
    LutRecordDestroy(kHeap, record);
  }
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::Machine();
  fuzz_support::WriteSeedsIfAsked(Seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz_support::WriteMachineFile("fuzzed.lut", std::span(data, size));
  for (const Shape& shape : kShapes) {
    LutRecord* record = Made(shape);
    LutFileLoad(kHeap, *record, path.c_str());
    Use(*record);
    LutRecordDestroy(kHeap, record);
  }
  LutRecord* made = nullptr;
  std::uint64_t second = 0;
  if (LutFileMake(kHeap, path.c_str(), &made, &second) == QEL_OK) {
    Use(*made);
    LutRecordDestroy(kHeap, made);
  }
  return 0;
}
