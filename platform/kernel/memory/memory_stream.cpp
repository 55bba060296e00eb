#include "platform/kernel/memory/memory_stream.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat::kernel {

void copy_streamed(void* destination, const void* source, std::size_t size) {
#if defined(__SSE2__)
  if (size < kStreamedCopyBytes) {
    std::memcpy(destination, source, size);
    return;
  }
  auto* to = static_cast<std::byte*>(destination);
  const auto* from = static_cast<const std::byte*>(source);
  // Streaming stores need 16-byte aligned destinations: the head goes the usual way.
  const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
  std::memcpy(to, from, head);
  to += head;
  from += head;
  size -= head;
  constexpr std::size_t kBlock = 64;
  for (; size >= kBlock; size -= kBlock, to += kBlock, from += kBlock) {
    const auto* in = reinterpret_cast<const __m128i*>(from);
    auto* out = reinterpret_cast<__m128i*>(to);
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    _mm_stream_si128(out, a);
    _mm_stream_si128(out + 1, b);
    _mm_stream_si128(out + 2, c);
    _mm_stream_si128(out + 3, d);
  }
  std::memcpy(to, from, size);
  // Streaming stores are weakly ordered: whoever is told of the frame next must see it whole.
  _mm_sfence();
#else
  std::memcpy(destination, source, size);
#endif
}

}  // namespace plat::kernel
