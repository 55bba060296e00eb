// The signature a signed binary of ours carries: the binary reserves room for
// it in its ".qelsig" section (cmake/version_record.cpp.in), the build's
// signing step (qel-sign) writes it there, and the verifier
// (signatures.h) reads it back.
//
// The section holds a SignatureRecordHeader and then `length` bytes of a CMS
// (PKCS #7) SignedData in DER form, detached: what it signs is the whole file
// with the whole section read as zeros. The rest of the section is zeros; a
// section that is all zeros is a binary that was not signed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

inline constexpr const char* kSignatureSectionName = ".qelsig";
inline constexpr std::uint32_t kSignatureSectionSize = 8192;
inline constexpr char kSignatureRecordMagic[8] = {'Q', 'E', 'L', 'S', 'I', 'G', '0', '1'};

struct SignatureRecordHeader {
  char magic[8];
  std::uint32_t length;  // of the DER bytes that follow
  std::uint32_t reserved;
};
static_assert(sizeof(SignatureRecordHeader) == 16);
static_assert(offsetof(SignatureRecordHeader, length) == 8);

inline constexpr std::uint32_t kMaxSignatureLength = kSignatureSectionSize - sizeof(SignatureRecordHeader);

}  // namespace plat
