// The block loops at the base level of x86-64: SSE2.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer-formats/kernels/BlockLoops.h"
#include "buffer-formats/kernels/PixelRules.h"

namespace {
#include "buffer-formats/kernels/VecSse2.inl"
#include "buffer-formats/kernels/BlockLoops.inl"
}  // namespace

constinit const FmtBlockLoops kFmtBlockLoopsSse2 = Loops<Sse2>::Table();
