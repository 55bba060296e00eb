// Every line kernel with its reference rule, its pixel sizes and whether it
// has a block path, for the tests that run them at each instruction level.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "KernelReference.h"
#include "buffer-formats/kernels/KernelLevel.h"
#include "buffer-formats/kernels/LineKernels.h"

using RefLine = void (*)(const std::uint8_t* s, std::uint8_t* d, std::uint32_t n, bool block);

// What the exhaustive test feeds a kernel: three 8-bit components of one
// pixel (RGB or its YUV, HSV, LAB form), or a whole 4:2:2 pair or Y411 group.
enum class Input { kPixel3, kPair, kGroup, kWords, kOther };

struct KernelCase {
  const char* name;
  FmtLineKernel kernel;
  RefLine reference;
  std::uint32_t sourceBits, destinationBits;  // per pixel
  bool block;                                 // has a block path with its own rule
  Input input;
};

// The levels this processor can run, the plain paths first.
inline std::vector<FmtKernelLevel> Levels() {
  std::vector<FmtKernelLevel> levels{FmtKernelLevel::kPlain};
  if (FmtKernelLevelDetected() >= FmtKernelLevel::kSse2) levels.push_back(FmtKernelLevel::kSse2);
  if (FmtKernelLevelDetected() >= FmtKernelLevel::kAvx2) levels.push_back(FmtKernelLevel::kAvx2);
  return levels;
}

inline const char* LevelName(FmtKernelLevel level) {
  return level == FmtKernelLevel::kPlain ? "plain" : level == FmtKernelLevel::kSse2 ? "sse2" : "avx2";
}

// Forces a level for a scope.
class ScopedLevel {
 public:
  explicit ScopedLevel(FmtKernelLevel level) { FmtKernelForceLevel(level); }
  ~ScopedLevel() { FmtKernelForceLevel(FmtKernelLevel::kAvx2); }
  ScopedLevel(const ScopedLevel&) = delete;
  ScopedLevel& operator=(const ScopedLevel&) = delete;
};

const std::vector<KernelCase>& KernelCases();
