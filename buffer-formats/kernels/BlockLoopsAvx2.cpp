// The block loops for processors with AVX2 (this file alone is built for
// it; the loops are reached only when the processor test finds AVX2).
#include <immintrin.h>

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
#include "buffer-formats/kernels/VecAvx2.inl"
#include "buffer-formats/kernels/BlockLoops.inl"
#include "buffer-formats/kernels/PlaneLoops.inl"
#include "buffer-formats/kernels/BayerLoops.inl"
}  // namespace

constinit const FmtBlockLoops kFmtBlockLoopsAvx2 = Loops<Avx2>::Table();
constinit const FmtPlaneLoops kFmtPlaneLoopsAvx2 = PlaneLoops<Avx2>::Table();
constinit const FmtBayerLoops kFmtBayerLoopsAvx2 = BayerLoopsOf<Avx2>::Table();
