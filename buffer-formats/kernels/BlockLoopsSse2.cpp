// The block loops at the base level of x86-64: SSE2.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "buffer-formats/kernels/BayerLoops.h"
#include "buffer-formats/kernels/BlockLoops.h"
#include "buffer-formats/kernels/PlaneLoops.h"
#include "buffer-formats/kernels/PixelRules.h"

namespace {
#include "buffer-formats/kernels/VecSse2.inl"
#include "buffer-formats/kernels/BlockLoops.inl"
#include "buffer-formats/kernels/PlaneLoops.inl"
#include "buffer-formats/kernels/BayerLoops.inl"
}  // namespace

// All three tables are built at compile time from the same included loop templates instantiated
// for Sse2. constinit makes them ready before any static constructor runs, so FmtBlockLoopsFor can
// hand them out at any moment.
constinit const FmtBlockLoops kFmtBlockLoopsSse2 = Loops<Sse2>::Table();
constinit const FmtPlaneLoops kFmtPlaneLoopsSse2 = PlaneLoops<Sse2>::Table();
constinit const FmtBayerLoops kFmtBayerLoopsSse2 = BayerLoopsOf<Sse2>::Table();
