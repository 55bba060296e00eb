// The 18 routines of one column of LutFormatOps, written once over a layout:
// the columns differ only in the width of a channel's element, in where
// channel c of position p lies (planar colour LUTs keep one plane a
// channel), and in the value width of LutAdd (the mono8 column adds only
// the low 8 bits of its value). Included by the six column units only.
//
// Element arithmetic runs in 64 bits and is clipped where the operation says
// so; a result is stored by keeping the element's low bits.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "source/QelLut/LutRoutines.h"

namespace lut_column {

template <typename Element, bool Planar, bool NarrowAdd = false>
struct Layout {
  using Type = Element;
  static constexpr bool kPlanar = Planar;
  static constexpr bool kNarrowAdd = NarrowAdd;
};

// The elements of a LUT's data block (or of a copy of it) as the layout places them.
template <class L>
class Elements {
 public:
  using Element = typename L::Type;
  static constexpr std::uint32_t kBits = 8 * sizeof(Element);

  explicit Elements(const LutRecord& record, void* data = nullptr)
      : shape_(LutShapeOf(record)),
        base_(static_cast<Element*>(data != nullptr ? data : reinterpret_cast<void*>(record.data))) {}

  const LutShape& shape() const { return shape_; }
  Element* at(std::uint32_t p, std::uint32_t c) const {
    if constexpr (L::kPlanar) return base_ + std::size_t{c} * shape_.entries + p;
    else return base_ + std::size_t{p} * shape_.channels + c;
  }
  std::int64_t unsignedValue(std::uint32_t p, std::uint32_t c) const { return *at(p, c); }
  // The entry as the format reads it: signed for a signed format.
  std::int64_t value(std::uint32_t p, std::uint32_t c) const {
    if (shape_.isSigned) return static_cast<std::make_signed_t<Element>>(*at(p, c));
    return *at(p, c);
  }
  void store(std::uint32_t p, std::uint32_t c, std::int64_t v) const {
    *at(p, c) = static_cast<Element>(static_cast<std::uint64_t>(v));
  }
  // The position of index i, or N when i lies outside the LUT.
  std::uint32_t position(std::int64_t i) const {
    const std::int64_t p = i - shape_.low;
    return p >= 0 && p < shape_.entries ? static_cast<std::uint32_t>(p) : shape_.entries;
  }
  std::int64_t clip(std::int64_t v) const { return std::clamp(v, shape_.lo, shape_.hi); }

 private:
  LutShape shape_;
  Element* base_;
};

// Every element of every channel takes f(element, channel).
template <class L, typename F>
void EachElement(const Elements<L>& e, F&& f) {
  for (std::uint32_t c = 0; c < e.shape().channels; ++c)
    for (std::uint32_t p = 0; p < e.shape().entries; ++p) e.store(p, c, f(p, c));
}

template <class L>
QelStatus BitMask(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  if (a.first < 0 || a.first >= 31) return QEL_OK;  // no position has such a bit
  const std::uint64_t mask = std::uint64_t{1} << a.first;
  for (std::uint32_t c = 0; c < e.shape().channels; ++c) {
    const std::int64_t v = e.clip(a.value.channel[c]);
    for (std::uint32_t p = 0; p < e.shape().entries; ++p)
      if ((p & mask) != 0) e.store(p, c, v);
  }
  return QEL_OK;
}

template <class L>
QelStatus Shift(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  const std::int64_t width = Elements<L>::kBits;
  EachElement(e, [&](std::uint32_t p, std::uint32_t c) -> std::int64_t {
    const std::uint64_t u = static_cast<std::uint64_t>(e.unsignedValue(p, c));
    if (a.first >= 1) return a.first >= width ? 0 : static_cast<std::int64_t>(u << a.first);
    return -a.first >= width ? 0 : static_cast<std::int64_t>(u >> -a.first);
  });
  return QEL_OK;
}

template <class L>
QelStatus Ramp(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  const std::int64_t start = a.first, end = a.second;
  for (std::uint32_t c = 0; c < e.shape().channels; ++c) {
    const std::int64_t vs = a.value.channel[c], ve = a.other.channel[c];
    const std::int64_t n = end - start + 1;
    const std::int64_t d = ve - vs;
    const float slope = static_cast<float>(ve > vs ? d + 1 : d - 1) / static_cast<float>(n);
    for (std::int64_t k = 0; k < n; ++k) {
      const std::uint32_t p = e.position(start + k);
      if (p == e.shape().entries) continue;
      const float step = static_cast<float>(k) * slope;
      e.store(p, c, vs == ve ? vs : vs + static_cast<std::int64_t>(std::trunc(step)));
    }
  }
  return QEL_OK;
}

template <class L>
QelStatus Gamma(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  const std::uint32_t n = e.shape().entries;
  const double top = static_cast<double>((std::int64_t{1} << e.shape().bits) - 1);
  EachElement(e, [&](std::uint32_t p, std::uint32_t) -> std::int64_t {
    if (p == 0) return 0;
    const double x = static_cast<double>(p) / static_cast<double>(n - 1);
    return static_cast<std::int64_t>(std::trunc(std::pow(x, a.gamma) * top + 0.5));
  });
  return QEL_OK;
}

template <class L>
std::int64_t AddedValue(const LutShape& s, std::int32_t v) {
  if constexpr (!L::kNarrowAdd) return v;
  if (s.isSigned) return static_cast<std::int8_t>(static_cast<std::uint8_t>(v));
  return v & 0xFF;
}

// An operation of an entry (read as the format reads it) and the channel's value word.
template <class L, typename F>
QelStatus WithValue(const LutRecord& r, const LutArgs& a, F&& f) {
  const Elements<L> e(r);
  EachElement(e, [&](std::uint32_t p, std::uint32_t c) { return f(e, e.value(p, c), std::int64_t{a.value.channel[c]}); });
  return QEL_OK;
}

// An operation of an entry read unsigned and the channel's value word.
template <class L, typename F>
QelStatus WithUnsigned(const LutRecord& r, const LutArgs& a, F&& f) {
  const Elements<L> e(r);
  EachElement(e, [&](std::uint32_t p, std::uint32_t c) { return f(e.unsignedValue(p, c), std::int64_t{a.value.channel[c]}); });
  return QEL_OK;
}

template <class L>
QelStatus Add(const LutRecord& r, const LutArgs& a) {
  return WithValue<L>(r, a, [](const Elements<L>& e, std::int64_t x, std::int64_t v) {
    return e.clip(x + AddedValue<L>(e.shape(), static_cast<std::int32_t>(v)));
  });
}

template <class L>
QelStatus Sub(const LutRecord& r, const LutArgs& a) {
  return WithValue<L>(r, a, [](const Elements<L>& e, std::int64_t x, std::int64_t v) { return e.clip(x - v); });
}

template <class L>
QelStatus AbsDiff(const LutRecord& r, const LutArgs& a) {
  return WithValue<L>(r, a, [](const Elements<L>& e, std::int64_t x, std::int64_t v) {
    return std::min(x > v ? x - v : v - x, e.shape().hi);
  });
}

template <class L>
QelStatus Scale(const LutRecord& r, const LutArgs& a) {
  return WithValue<L>(r, a, [](const Elements<L>& e, std::int64_t x, std::int64_t v) {
    const std::int64_t unit = e.shape().isSigned ? -e.shape().lo : e.shape().hi;
    return e.clip(x * v / unit);
  });
}

template <class L>
QelStatus Max(const LutRecord& r, const LutArgs& a) {
  return WithUnsigned<L>(r, a, [](std::int64_t x, std::int64_t v) { return std::max(x, v); });
}

template <class L>
QelStatus Min(const LutRecord& r, const LutArgs& a) {
  return WithUnsigned<L>(r, a, [](std::int64_t x, std::int64_t v) { return std::min(x, v); });
}

template <class L>
QelStatus And(const LutRecord& r, const LutArgs& a) {
  return WithUnsigned<L>(r, a, [](std::int64_t x, std::int64_t v) { return x & v; });
}

template <class L>
QelStatus Or(const LutRecord& r, const LutArgs& a) {
  return WithUnsigned<L>(r, a, [](std::int64_t x, std::int64_t v) { return x | v; });
}

template <class L>
QelStatus Xor(const LutRecord& r, const LutArgs& a) {
  return WithUnsigned<L>(r, a, [](std::int64_t x, std::int64_t v) { return x ^ v; });
}

template <class L>
QelStatus Roll(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  const std::int64_t n = e.shape().entries;
  if (n == 0) return QEL_OK;
  const std::uint64_t size = e.shape().dataSize;
  std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size]);
  if (!copy) return kLutRoutineNoMemory;
  std::memcpy(copy.get(), reinterpret_cast<const void*>(r.data), size);
  const Elements<L> old(r, copy.get());
  const std::int64_t shift = ((a.first % n) + n) % n;
  for (std::uint32_t c = 0; c < e.shape().channels; ++c)
    for (std::uint32_t p = 0; p < n; ++p) *e.at(p, c) = *old.at(static_cast<std::uint32_t>((p - shift + n) % n), c);
  return QEL_OK;
}

// Every entry takes hi where `inside` holds for its index, lo elsewhere.
template <class L, typename F>
QelStatus Threshold(const LutRecord& r, F&& inside) {
  const Elements<L> e(r);
  EachElement(e, [&](std::uint32_t p, std::uint32_t c) {
    return inside(e.shape().low + p, c) ? e.shape().hi : e.shape().lo;
  });
  return QEL_OK;
}

template <class L>
QelStatus Threshold1(const LutRecord& r, const LutArgs& a) {
  return Threshold<L>(r, [&](std::int64_t i, std::uint32_t c) { return i >= a.value.channel[c]; });
}

template <class L>
QelStatus Threshold2(const LutRecord& r, const LutArgs& a) {
  return Threshold<L>(r, [&](std::int64_t i, std::uint32_t c) {
    return i >= a.value.channel[c] && i < a.other.channel[c];
  });
}

template <class L>
QelStatus GetEntry(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  if (a.first < 0 || a.first >= e.shape().entries || a.out == nullptr) return kLutBadPosition;
  *a.out = LutValue{};
  const auto p = static_cast<std::uint32_t>(a.first);
  for (std::uint32_t c = 0; c < e.shape().channels; ++c) a.out->channel[c] = static_cast<std::int32_t>(e.value(p, c));
  return QEL_OK;
}

template <class L>
QelStatus SetEntry(const LutRecord& r, const LutArgs& a) {
  const Elements<L> e(r);
  if (a.first < 0 || a.first >= e.shape().entries) return kLutBadPosition;
  for (std::uint32_t c = 0; c < e.shape().channels; ++c)
    e.store(static_cast<std::uint32_t>(a.first), c, a.value.channel[c]);
  return QEL_OK;
}

// The column in row order.
template <class L>
constexpr LutColumn Column() {
  return {BitMask<L>, Shift<L>, Ramp<L>,  Gamma<L>,      Add<L>,         And<L>,      AbsDiff<L>, Sub<L>,
          Scale<L>,   Max<L>,   Min<L>,   Or<L>,         Xor<L>,         Roll<L>,     Threshold1<L>,
          Threshold2<L>, GetEntry<L>, SetEntry<L>};
}

}  // namespace lut_column
