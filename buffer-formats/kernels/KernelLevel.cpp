/*
 * Chooses the kernel level. The processor's widest level is detected once, a process-wide cap can
 * lower it, and the active level, the smaller of the two, selects which loop tables callers get,
 * or none for the plain level.
 */
#include "buffer-formats/kernels/KernelLevel.h"
#include "buffer-formats/kernels/BayerLoops.h"
#include "buffer-formats/kernels/BlockLoops.h"
#include "buffer-formats/kernels/PlaneLoops.h"

#include <atomic>

namespace {

FmtKernelLevel Detect() {
#if defined(__x86_64__)
  // This initialises the compiler's feature data, which __builtin_cpu_supports needs when called
  // before static constructors have run.
  __builtin_cpu_init();
  // The compiler's feature test also checks that the system saves the wide
  // registers.
  if (__builtin_cpu_supports("avx2")) return FmtKernelLevel::kAvx2;
  return FmtKernelLevel::kSse2;
#else
  return FmtKernelLevel::kPlain;
#endif
}

// The cap starts at the highest level, so nothing is capped until a caller forces one. Relaxed
// ordering suffices because no other data depends on this single value.
std::atomic<std::uint32_t> g_cap{static_cast<std::uint32_t>(FmtKernelLevel::kAvx2)};

}  // namespace

FmtKernelLevel FmtKernelLevelDetected() {
  // The function-local static runs Detect once, with thread-safe initialisation, on first use.
  static const FmtKernelLevel detected = Detect();
  return detected;
}

FmtKernelLevel FmtKernelLevelActive() {
  const std::uint32_t detected = static_cast<std::uint32_t>(FmtKernelLevelDetected());
  const std::uint32_t cap = g_cap.load(std::memory_order_relaxed);
  // For example, with kSse2 detected and the cap at kAvx2 the result is kSse2. A cap of kPlain
  // gives kPlain.
  return static_cast<FmtKernelLevel>(cap < detected ? cap : detected);
}

void FmtKernelForceLevel(FmtKernelLevel level) {
  g_cap.store(static_cast<std::uint32_t>(level), std::memory_order_relaxed);
}

const FmtBlockLoops* FmtBlockLoopsFor(FmtKernelLevel level) {
  switch (level) {
    case FmtKernelLevel::kAvx2: return &kFmtBlockLoopsAvx2;
    case FmtKernelLevel::kSse2: return &kFmtBlockLoopsSse2;
    // kPlain, and any other value, gets null, which sends callers to the plain per-pixel paths.
    default: return nullptr;
  }
}

const FmtPlaneLoops* FmtPlaneLoopsFor(FmtKernelLevel level) {
  switch (level) {
    case FmtKernelLevel::kAvx2: return &kFmtPlaneLoopsAvx2;
    case FmtKernelLevel::kSse2: return &kFmtPlaneLoopsSse2;
    default: return nullptr;
  }
}

const FmtBayerLoops* FmtBayerLoopsFor(FmtKernelLevel level) {
  switch (level) {
    case FmtKernelLevel::kAvx2: return &kFmtBayerLoopsAvx2;
    case FmtKernelLevel::kSse2: return &kFmtBayerLoopsSse2;
    default: return nullptr;
  }
}
