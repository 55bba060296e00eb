// The operation tables. Each format index is served for most operations by
// the family of its element size; its colour components and its conversions
// by handlers of its own layout; the 8- and 16-bit families also by the
// Bayer handlers.
#include "buffer-formats/BufferFormatOps.h"

#include "buffer-formats/BayerHandlers.h"
#include "buffer-formats/ColourPacked.h"
#include "buffer-formats/ColourSharedChroma.h"
#include "buffer-formats/ConvertHandlers.h"
#include "buffer-formats/ConvertLines.h"
#include "buffer-formats/ElementAccess.h"
#include "buffer-formats/ElementChain.h"
#include "buffer-formats/ElementClear.h"
#include "buffer-formats/ElementCopy.h"
#include "buffer-formats/ElementLine.h"
#include "buffer-formats/ElementLinear.h"
#include "buffer-formats/ElementRect.h"
#include "buffer-formats/Mono1Ops.h"
#include "buffer-formats/PlaneHandlers.h"
#include "buffer-formats/Rgb161616.h"

namespace {

using namespace fmtops;

// A conversion refuses a source without pixels before its handler runs.
template <FmtConvert Handler>
std::uint32_t NonEmptySource(BufferDescriptor* source, BufferDescriptor* destination, std::uint32_t flags) {
  // Empty means width or height is 0, so every handler wrapped here can assume at least one source
  // pixel; only the source is checked, and a null destination still reaches the handler.
  if (Empty(*source)) return kFmtEmptySource;
  return Handler(source, destination, flags);
}

// Operations 0 to 5: linear, chain and raw element access.
template <unsigned Size>
constexpr void PutLinearChainElement(BufferFormatOpsTables& t, std::uint32_t index) {
  // The index is the format index that BufferFormatCall looks up; these six entries take the
  // element-size family's handlers unchanged.
  t.ReadLinear[index] = FamilyReadLinear<Size>;
  t.WriteLinear[index] = FamilyWriteLinear<Size>;
  t.ReadChain[index] = FamilyReadChain<Size>;
  t.WriteChain[index] = FamilyWriteChain<Size>;
  t.GetElement[index] = FamilyGetElement<Size>;
  t.SetElement[index] = FamilySetElement<Size>;
}

// Operations 8 to 15: lines, rectangles, clears and copies.
template <unsigned Size>
constexpr void PutLineRectClearCopy(BufferFormatOpsTables& t, std::uint32_t index) {
  // Same scheme as above for the eight line, rectangle, clear and copy entries, again by element
  // size only.
  t.ReadLine[index] = FamilyReadLine<Size>;
  t.WriteLine[index] = FamilyWriteLine<Size>;
  t.ReadRect[index] = FamilyReadRect<Size>;
  t.WriteRect[index] = FamilyWriteRect<Size>;
  t.Clear[index] = FamilyClear<Size>;
  t.ClearElement[index] = FamilyClearElement<Size>;
  t.Copy[index] = FamilyCopy<Size>;
  t.CopyRect[index] = FamilyCopyRect<Size>;
}

// PutFamily fills all fourteen family entries of one index; indices 29 and 30 call only
// PutLineRectClearCopy, so their linear, chain and raw element entries stay as BuildTables
// value-initialized them.
template <unsigned Size>
constexpr void PutFamily(BufferFormatOpsTables& t, std::uint32_t index) {
  PutLinearChainElement<Size>(t, index);
  PutLineRectClearCopy<Size>(t, index);
}

// Only the two component entries are set; the family entries of that index are left to the caller.
constexpr void PutComponents(BufferFormatOpsTables& t, std::uint32_t index, FmtGetElementEx get,
                             FmtSetElementEx set) {
  t.GetElementEx[index] = get;
  t.SetElementEx[index] = set;
}

// Layout is a reference template argument, so each layout gets its own pair of component handlers
// instantiated at compile time.
template <const PackedLayout& Layout>
constexpr void PutPacked(BufferFormatOpsTables& t, std::uint32_t index) {
  PutComponents(t, index, PackedGetElementEx<Layout>, PackedSetElementEx<Layout>);
}

template <const ChromaGroupLayout& Layout>
constexpr void PutShared(BufferFormatOpsTables& t, std::uint32_t index) {
  PutComponents(t, index, GroupGetElementEx<Layout>, GroupSetElementEx<Layout>);
}

// Indices 1 to 5 take element sizes 1, 2, 3, 4 and 8; index 3 gets no component handlers, and
// indices 1 and 2 get their Convert entries later, in PutConversions.
constexpr void PutMono(BufferFormatOpsTables& t) {
  PutFamily<1>(t, 1);
  PutComponents(t, 1, SmallGetElementEx<1>, SmallSetElementEx<1>);
  PutFamily<2>(t, 2);
  PutComponents(t, 2, SmallGetElementEx<2>, SmallSetElementEx<2>);
  PutFamily<3>(t, 3);
  t.Convert[3] = NonEmptySource<FamilyConvert<3>>;
  PutFamily<4>(t, 4);
  PutComponents(t, 4, RawGetElementEx<4>, RawSetElementEx<4>);
  t.Convert[4] = NonEmptySource<FamilyConvert<4>>;
  PutFamily<8>(t, 5);
  PutComponents(t, 5, RawGetElementEx<8>, RawSetElementEx<8>);
  t.Convert[5] = NonEmptySource<FamilyConvert<8>>;
}

// Index 11 gets no PutFamily: only its component handlers and its own GetElement, SetElement,
// Clear and ClearElement, so its linear, chain, line, rectangle and copy entries stay
// value-initialized. Index 12 reuses the RGB8888 layout of index 9.
constexpr void PutRgb(BufferFormatOpsTables& t) {
  PutFamily<2>(t, 6);
  PutPacked<kLayoutRgb5551>(t, 6);
  PutFamily<2>(t, 7);
  PutPacked<kLayoutRgb565>(t, 7);
  PutFamily<3>(t, 8);
  PutPacked<kLayoutRgb888>(t, 8);
  PutFamily<4>(t, 9);
  PutPacked<kLayoutRgb8888>(t, 9);
  PutFamily<4>(t, 10);
  PutPacked<kLayout101010>(t, 10);
  PutComponents(t, 11, PackedGetElementEx<kLayoutRgb161616>, PackedSetElementEx<kLayoutRgb161616>);
  t.GetElement[11] = Rgb161616GetElement;
  t.SetElement[11] = Rgb161616SetElement;
  t.Clear[11] = Rgb161616Clear;
  t.ClearElement[11] = Rgb161616ClearElement;
  PutFamily<4>(t, 12);
  PutPacked<kLayoutRgb8888>(t, 12);
}

// Index 15 gets the 2-byte family without component handlers, index 17 component handlers and its
// own ClearElement without a family, and index 18 is not set here or anywhere below.
constexpr void PutYuv(BufferFormatOpsTables& t) {
  PutFamily<2>(t, 13);
  PutShared<kUyvy>(t, 13);
  PutFamily<2>(t, 14);
  PutShared<kYuy2>(t, 14);
  PutFamily<2>(t, 15);
  PutFamily<2>(t, 16);
  PutShared<kYuy2>(t, 16);
  PutShared<kY411>(t, 17);
  t.ClearElement[17] = Y411ClearElement;
  PutFamily<4>(t, 19);
  PutPacked<kLayoutRgb8888>(t, 19);
}

// Indices 22 and 23 share one pair of point component handlers over 8-byte elements.
constexpr void PutScalar(BufferFormatOpsTables& t) {
  PutFamily<4>(t, 20);
  PutPacked<kLayoutFloat>(t, 20);
  PutFamily<8>(t, 21);
  PutPacked<kLayoutComplex>(t, 21);
  PutFamily<8>(t, 22);
  PutComponents(t, 22, PointGetElementEx, PointSetElementEx);
  PutFamily<8>(t, 23);
  PutComponents(t, 23, PointGetElementEx, PointSetElementEx);
}

// Index 25 gets SetElementEx but no GetElementEx; 29 and 30 skip the linear, chain and element
// entries.
constexpr void PutLaterColours(BufferFormatOpsTables& t) {
  PutFamily<4>(t, 25);
  t.SetElementEx[25] = PackedSetElementEx<kLayoutRgb8888>;
  PutFamily<3>(t, 26);
  PutPacked<kLayoutUyv>(t, 26);
  PutFamily<8>(t, 27);
  PutPacked<kLayout16161616>(t, 27);
  PutFamily<4>(t, 28);
  PutPacked<kLayoutLab>(t, 28);
  PutLineRectClearCopy<8>(t, 29);
  PutPacked<kLayout16161616>(t, 29);
  PutLineRectClearCopy<4>(t, 30);
  PutPacked<kLayout101010>(t, 30);
  PutFamily<3>(t, 31);
  PutPacked<kLayoutRgbr888>(t, 31);
}

// MONO1: whole bytes of bits.
constexpr void PutMono1(BufferFormatOpsTables& t) {
  // MONO1 gets no chain or line entries, and its other entries are its own bit handlers rather
  // than a family's.
  t.ReadLinear[24] = Mono1ReadLinear;
  t.WriteLinear[24] = Mono1WriteLinear;
  t.GetElement[24] = Mono1GetElement;
  t.SetElement[24] = Mono1SetElement;
  PutComponents(t, 24, Mono1GetElementEx, Mono1SetElementEx);
  t.ReadRect[24] = Mono1ReadRect;
  t.WriteRect[24] = Mono1WriteRect;
  t.Clear[24] = Mono1Clear;
  t.ClearElement[24] = Mono1ClearElement;
  t.Copy[24] = Mono1Copy;
  t.CopyRect[24] = Mono1CopyRect;
}

// Operation 18: the conversions, chosen by the destination's format code.
constexpr void PutConversions(BufferFormatOpsTables& t) {
  // Indices 1 and 2 share the family converters, which pick their rule by the pair of format
  // codes; 14 and 16 share ConvertYuy2; 3, 4 and 5 were set in PutMono, and 15, 18, 21, 22 and 23
  // get no Convert entry.
  t.Convert[1] = NonEmptySource<ConvertMono8Family>;
  t.Convert[2] = NonEmptySource<ConvertMono16Family>;
  t.Convert[6] = NonEmptySource<ConvertRgb5551>;
  t.Convert[7] = NonEmptySource<ConvertRgb565>;
  t.Convert[8] = NonEmptySource<ConvertRgb888>;
  t.Convert[9] = NonEmptySource<ConvertRgb8888>;
  t.Convert[10] = NonEmptySource<ConvertRgb101010>;
  t.Convert[11] = NonEmptySource<ConvertRgb161616>;
  t.Convert[12] = NonEmptySource<ConvertHsv>;
  t.Convert[13] = NonEmptySource<ConvertUyvy>;
  t.Convert[14] = NonEmptySource<ConvertYuy2>;
  t.Convert[16] = NonEmptySource<ConvertYuy2>;
  t.Convert[17] = NonEmptySource<ConvertY411>;
  t.Convert[19] = NonEmptySource<ConvertYuv>;
  t.Convert[20] = NonEmptySource<ConvertFloat>;
  t.Convert[24] = NonEmptySource<ConvertMono1>;
  t.Convert[25] = NonEmptySource<ConvertHsi>;
  t.Convert[26] = NonEmptySource<ConvertUyv>;
  t.Convert[27] = NonEmptySource<ConvertRgb16161616>;
  t.Convert[28] = NonEmptySource<ConvertLab>;
  t.Convert[29] = NonEmptySource<ConvertLab16161616>;
  t.Convert[30] = NonEmptySource<ConvertLab101010>;
  t.Convert[31] = NonEmptySource<ConvertRgbr888>;
}

// Operations 19 and 20: plane split and merge, chosen by the colour format.
constexpr void PutPlanes(BufferFormatOpsTables& t, std::uint32_t index, FmtSplitPlanes split, FmtMergePlanes merge) {
  // Split and merge are always set together for an index.
  t.SplitPlanes[index] = split;
  t.MergePlanes[index] = merge;
}

template <const PackedPlanes& F>
constexpr void PutPackedPlanes(BufferFormatOpsTables& t, std::uint32_t index) {
  // Each packed-planes description yields its own split and merge instantiation.
  PutPlanes(t, index, SplitPacked<F>, MergePacked<F>);
}

// The 32-bit description serves five indices and the 101010 one two; the 4:2:2 indices use pair
// splitting by their layout.
constexpr void PutAllPlanes(BufferFormatOpsTables& t) {
  PutPackedPlanes<kPackedRgb5551>(t, 6);
  PutPackedPlanes<kPackedRgb565>(t, 7);
  PutPackedPlanes<kPackedRgb888>(t, 8);
  for (std::uint32_t index : {9u, 12u, 19u, 25u, 28u}) PutPackedPlanes<kPacked32>(t, index);
  for (std::uint32_t index : {10u, 30u}) PutPackedPlanes<kPacked101010>(t, index);
  PutPackedPlanes<kPackedRgb161616>(t, 11);
  PutPlanes(t, 13, SplitPairs<kUyvy>, MergePairs<kUyvy>);
  for (std::uint32_t index : {14u, 16u}) PutPlanes(t, index, SplitPairs<kYuy2>, MergePairs<kYuy2>);
  PutPlanes(t, 21, SplitPlanesComplex, MergePlanesComplex);
  PutPackedPlanes<kPackedRgbr888>(t, 31);
}

// Operations 16 and 17: Bayer mosaics in 8-bit and 16-bit samples.
constexpr void PutBayer(BufferFormatOpsTables& t) {
  // Only the 8-bit (index 1) and 16-bit (index 2) mono entries get Bayer handlers, matching the
  // two sample types of BayerWhiteBalance.
  t.BayerConvert[1] = BayerConvert8;
  t.BayerWhiteBalance[1] = BayerWhiteBalance8;
  t.BayerConvert[2] = BayerConvert16;
  t.BayerWhiteBalance[2] = BayerWhiteBalance16;
}

// No two of these steps write the same entry, so their order does not change the resulting table.
constexpr BufferFormatOpsTables BuildTables() {
  // Value-initialization leaves every entry that no step below sets empty.
  BufferFormatOpsTables t{};
  PutMono(t);
  PutRgb(t);
  PutYuv(t);
  PutScalar(t);
  PutLaterColours(t);
  PutConversions(t);
  PutAllPlanes(t);
  PutMono1(t);
  PutBayer(t);
  return t;
}

}  // namespace

// constinit with the constexpr BuildTables means the table is built at compile time, so it is
// complete before any dynamic initialization can call through it.
constinit const BufferFormatOpsTables BufferFormatOps = BuildTables();
