// Code signatures of programs and libraries: the signature a binary carries
// (signature_record.h), checked against the machine's trust settings
// (trust_store.h), and the name of who signed it.
//
// The answers are the trust results the system's code tests (HRESULT
// values). A file is named by path or, so that the file checked is the one
// used afterwards, by an open program file (program_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/objects/objects.h"

namespace plat {

inline constexpr std::uint32_t kTrustValid = 0;
inline constexpr std::uint32_t kTrustProviderUnknown = 0x800B0001u;
inline constexpr std::uint32_t kTrustSubjectFormUnknown = 0x800B0003u;
inline constexpr std::uint32_t kTrustSubjectNotTrusted = 0x800B0004u;
inline constexpr std::uint32_t kTrustNoSignature = 0x800B0100u;
inline constexpr std::uint32_t kTrustCertificateExpired = 0x800B0101u;
inline constexpr std::uint32_t kTrustUntrustedRoot = 0x800B0109u;
inline constexpr std::uint32_t kTrustChainFailed = 0x800B010Au;
inline constexpr std::uint32_t kTrustCertificateRevoked = 0x800B010Cu;
inline constexpr std::uint32_t kTrustWrongUsage = 0x800B0110u;
inline constexpr std::uint32_t kTrustExplicitDistrust = 0x800B0111u;
inline constexpr std::uint32_t kTrustCertificateSignature = 0x80096004u;
inline constexpr std::uint32_t kTrustBadDigest = 0x80096010u;

// How far revocation is checked: not at all, or for every certificate of the
// chain against the machine's revocation lists.
enum class RevocationCheck : std::uint32_t { kNone = 0, kWholeChain = 1 };

struct FileTrustRequest {
  const char* path;  // Windows-style or native; used when `file` is kNullHandle
  Handle file;       // an open program file, or kNullHandle
  RevocationCheck revocation;
};

// The generic verification of a file's signature:
//   kTrustValid              signed, unchanged, by a certificate in force that
//                            chains to a trusted root and may sign code
//   kTrustNoSignature        with the last error kTrustNoSignature for a
//                            program or library that carries no signature,
//                            kTrustSubjectFormUnknown for any other file, and
//                            kErrorFileNotFound (or another Win32 error) for a
//                            file that cannot be opened
//   kTrustExplicitDistrust   a certificate of the signature is in the
//                            machine's distrusted store
//   kTrustSubjectNotTrusted  the machine's policy refuses the signer
//   kTrustBadDigest          the file or its signature was changed
//   kTrustUntrustedRoot, kTrustCertificateExpired, kTrustCertificateRevoked,
//   kTrustWrongUsage, kTrustCertificateSignature, kTrustChainFailed
//                            the signer's certificate or its chain
std::uint32_t verify_file_trust(const FileTrustRequest& request);

// The simple display name of the certificate that signed the file (its common
// name, else its organisational unit, organisation or mail address), as the
// signature's own certificates say, without judging the signature. kTrustValid
// with the name, or the reason there is none (as verify_file_trust's).
std::uint32_t read_file_signer_name(const char* path, Handle file, std::string* name);

}  // namespace plat
