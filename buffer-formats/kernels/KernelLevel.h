// Which path the line kernels take. The library asks the processor itself
// (once): x86-64 always has SSE2, so the block paths are what callers get;
// AVX2 widens them where the processor and the system allow it. The plain
// per-pixel paths stay separate functions with their own results, reached
// when a test forces them (or on a processor without the vector unit).
#pragma once

#include <cstdint>

enum class FmtKernelLevel : std::uint32_t { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

// The widest level this processor runs.
FmtKernelLevel FmtKernelLevelDetected();
// The level the kernels use now: the detected one, capped by a forced one.
FmtKernelLevel FmtKernelLevelActive();
// Caps the level for the whole process (tests and benchmarks); passing the
// detected level or above lifts the cap.
void FmtKernelForceLevel(FmtKernelLevel level);

// True when the kernels take their block paths.
inline bool FmtBlockPathOn() { return FmtKernelLevelActive() != FmtKernelLevel::kPlain; }
