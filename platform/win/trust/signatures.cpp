/*
 * Checks the signature a binary carries in its signature section and reads the signer's name.
 * read_signature opens the file by handle or by path, finds the section and parses a CMS
 * SignedData with exactly one signer. digest_matches then streams the file through a custom BIO
 * that reads the section as zeros, and judge_signer checks the signer's certificate against the
 * machine's trust settings. read_file_signer_name reads the signature and finds its signer the
 * same way, but checks neither the digest nor trust.
 */
#include "platform/win/trust/signatures.h"

#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/win/trust/crypto_objects.h"
#include "platform/win/loader/elf_file.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/paths.h"
#include "platform/win/loader/program_file.h"
#include "platform/win/trust/signature_record.h"
#include "platform/win/trust/trust_store.h"

namespace plat {
namespace {

using elf_file::ReadOnlyFile;
using elf_file::SectionRange;

using crypto::Bio;
using crypto::Certificates;
using crypto::Cms;
using crypto::StoreContext;

// A binary's signature, read but not yet judged.
struct Signature {
  // The opened file moves in here, so the digest is computed over the same open file the section
  // was read from.
  ReadOnlyFile file;
  SectionRange section;
  Cms message;
};

// Sets the last error and returns result, so each failure is a single return. The two may differ,
// as with kTrustNoSignature and kErrorFileNotFound.
std::uint32_t fail(std::uint32_t result, std::uint32_t error) {
  set_last_error(error);
  return result;
}

std::optional<ReadOnlyFile> open_file(const char* path, Handle file) {
  // An open handle takes precedence over the path, so the file checked is the one already in use.
  if (file != kNullHandle) {
    const int fd = program_file_descriptor(file);
    if (fd < 0) return std::nullopt;
    return ReadOnlyFile::borrowing(fd);
  }
  if (path == nullptr || *path == '\0') {
    set_last_error(kErrorInvalidParameter);
    return std::nullopt;
  }
  ReadOnlyFile opened(native_path(path));
  if (!opened.is_open()) {
    // Any failure other than EACCES is reported as a missing file.
    set_last_error(errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound);
    return std::nullopt;
  }
  return opened;
}

// kTrustValid with the signature parsed, or why there is none to judge.
std::uint32_t read_signature(const char* path, Handle file, std::optional<Signature>* signature) {
  std::optional<ReadOnlyFile> opened = open_file(path, file);
  // A file that cannot be opened counts as unsigned, and the current last error is kept.
  if (!opened) return fail(kTrustNoSignature, last_error());
  SectionRange section{};
  switch (elf_file::find_section(*opened, kSignatureSectionName, &section, true)) {
    case elf_file::Lookup::kNotBinary:
      return fail(kTrustNoSignature, kTrustSubjectFormUnknown);
    case elf_file::Lookup::kNoSection:
      return fail(kTrustNoSignature, kTrustNoSignature);
    case elf_file::Lookup::kFound:
      break;
  }
  SignatureRecordHeader header{};
  // A short section, an unreadable header or a wrong magic means no signature; a wrong magic
  // includes the all-zero section of an unsigned binary.
  if (section.size < kSignatureSectionSize || !opened->read_at(section.offset, &header, sizeof header) ||
      std::memcmp(header.magic, kSignatureRecordMagic, sizeof header.magic) != 0)
    return fail(kTrustNoSignature, kTrustNoSignature);
  // A valid magic with an impossible length counts as tampering. The length must lie from 1 to
  // 8176: the section's 8192 bytes less the 16-byte header.
  if (header.length == 0 || header.length > kMaxSignatureLength) return fail(kTrustBadDigest, kTrustBadDigest);
  std::vector<unsigned char> der(header.length);
  if (!opened->read_at(section.offset + sizeof header, der.data(), der.size()))
    return fail(kTrustBadDigest, kTrustBadDigest);
  const unsigned char* cursor = der.data();
  Cms message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  // Anything but SignedData with exactly one signer info is rejected, which lets signer_of take
  // the first.
  if (!message || OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_signed ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(message.get())) != 1)
    return fail(kTrustBadDigest, kTrustBadDigest);
  signature->emplace(Signature{std::move(*opened), section, std::move(message)});
  return kTrustValid;
}

// The signed bytes, read from the file as it is checked: the whole file with
// the signature's section read as zeros.
struct SignedBytes {
  // State for one digest pass: position runs from 0 to size, the file's length, and hole is the
  // section to read as zeros.
  const ReadOnlyFile* file;
  std::uint64_t size;
  SectionRange hole;
  std::uint64_t position;
};

int read_signed_bytes(BIO* bio, char* out, int wanted) {
  auto* source = static_cast<SignedBytes*>(BIO_get_data(bio));
  // Returning 0 tells OpenSSL the content has ended; a failed read returns -1 below.
  if (source == nullptr || wanted <= 0 || source->position >= source->size) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), source->size - source->position);
  if (!source->file->read_at(source->position, out, count)) return -1;
  // Zeros where the chunk just read overlaps the section. Reading 4096 bytes at 4000, with the
  // section at 6000 and 8192 bytes long, clears out[2000..4096).
  const std::uint64_t start = std::max(source->position, source->hole.offset);
  const std::uint64_t end = std::min(source->position + count, source->hole.offset + source->hole.size);
  if (start < end) std::memset(out + (start - source->position), 0, end - start);
  source->position += count;
  return static_cast<int>(count);
}

long control_signed_bytes(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_EOF) {
    auto* source = static_cast<SignedBytes*>(BIO_get_data(bio));
    return source == nullptr || source->position >= source->size ? 1 : 0;
  }
  // A flush succeeds and does nothing; every other control answers 0.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

const BIO_METHOD* signed_bytes_method() {
  static BIO_METHOD* method = [] {
    // Made once per process. The create callback marks each new BIO as initialised so it can be
    // read, and digest_matches attaches the data.
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "signed file bytes");
    BIO_meth_set_read(made, read_signed_bytes);
    BIO_meth_set_ctrl(made, control_signed_bytes);
    BIO_meth_set_create(made, [](BIO* bio) {
      BIO_set_init(bio, 1);
      return 1;
    });
    return made;
  }();
  return method;
}

bool digest_matches(const Signature& signature) {
  SignedBytes source{&signature.file, signature.file.size(), signature.section, 0};
  Bio content(BIO_new(signed_bytes_method()));
  if (!content) return false;
  // source lives in this stack frame, so the BIO's pointer to it is cleared before either goes
  // away.
  BIO_set_data(content.get(), &source);
  // CMS_BINARY keeps the bytes untranslated and CMS_DETACHED takes the content from the BIO. The
  // signer's certificate chain is judged later by judge_signer, not here.
  const bool matches = CMS_verify(signature.message.get(), nullptr, nullptr, content.get(), nullptr,
                                  CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) == 1;
  BIO_set_data(content.get(), nullptr);
  // The whole file must have been read, so a verification that stopped early does not pass.
  return matches && source.position == source.size;
}

// The certificate that made the signature, found among the signature's own.
X509* signer_of(const Signature& signature, const Certificates& certificates) {
  // The certificate returned belongs to certificates and is valid only while that stack lives.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(signature.message.get()), 0);
  for (int i = 0; certificates && i < sk_X509_num(certificates.get()); ++i) {
    if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certificates.get(), i)) == 0)
      return sk_X509_value(certificates.get(), i);
  }
  return nullptr;
}

// Unlisted verification errors become kTrustChainFailed.
std::uint32_t result_of_chain_error(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kTrustCertificateExpired;
    case X509_V_ERR_CERT_REVOKED:
      return kTrustCertificateRevoked;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kTrustUntrustedRoot;
    case X509_V_ERR_INVALID_PURPOSE:
      return kTrustWrongUsage;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return kTrustCertificateSignature;
    default:
      return kTrustChainFailed;
  }
}

// An issuer without a revocation list on the machine revokes nothing.
int pass_missing_revocation_lists(int ok, X509_STORE_CTX* context) {
  // Any other error still fails, and a revocation list that is present is still applied.
  return ok != 0 || X509_STORE_CTX_get_error(context) == X509_V_ERR_UNABLE_TO_GET_CRL ? 1 : 0;
}

bool may_sign_code(X509* certificate) {
  X509_check_purpose(certificate, -1, 0);  // works out the extensions' flags
  const std::uint32_t flags = X509_get_extension_flags(certificate);
  // A certificate with no extended or plain key usage is not restricted; if it has either, that
  // usage must allow code signing or digital signatures.
  if ((flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0) return false;
  return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) != 0;
}

// Judges the signer's certificate: its chain, its revocation, its use and the
// machine's distrust and policy.
std::uint32_t judge_signer(X509* signer, const Certificates& certificates, RevocationCheck revocation,
                           const trust_store::TrustSettings& trust) {
  // Every certificate the signature carries is checked, even one the chain never uses, and
  // distrust outranks any chain error.
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
    if (trust_store::contains(trust.distrusted.get(), sk_X509_value(certificates.get(), i)))
      return kTrustExplicitDistrust;
  }
  StoreContext context(X509_STORE_CTX_new());
  // The machine's roots are the trust anchors; the signature's certificates serve only as
  // untrusted intermediates.
  if (!context || X509_STORE_CTX_init(context.get(), trust.roots.get(), signer, certificates.get()) != 1)
    return kTrustChainFailed;
  if (revocation == RevocationCheck::kWholeChain)
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  X509_STORE_CTX_set_verify_cb(context.get(), pass_missing_revocation_lists);
  if (X509_verify_cert(context.get()) != 1) return result_of_chain_error(X509_STORE_CTX_get_error(context.get()));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  // The chain that was built also holds the root from the machine's store, which the first loop
  // could not see.
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    if (trust_store::contains(trust.distrusted.get(), sk_X509_value(chain, i))) return kTrustExplicitDistrust;
  }
  if (!may_sign_code(signer)) return kTrustWrongUsage;
  if (trust.publishers_only && !trust_store::contains(trust.publishers.get(), signer)) return kTrustSubjectNotTrusted;
  return kTrustValid;
}

std::string name_entry(X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  unsigned char* text = nullptr;
  const int length = ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  // A missing entry or one that fails to convert yields an empty string.
  std::string value = length > 0 ? std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length)) : "";
  OPENSSL_free(text);
  return value;
}

}  // namespace

std::uint32_t verify_file_trust(const FileTrustRequest& request) {
  std::optional<Signature> signature;
  // The order fixes which result wins: a missing signature, then a changed file, then a missing
  // signer, all found before the trust settings are loaded.
  if (const std::uint32_t result = read_signature(request.path, request.file, &signature); result != kTrustValid)
    return result;
  if (!digest_matches(*signature)) return fail(kTrustBadDigest, kTrustBadDigest);
  const Certificates certificates(CMS_get1_certs(signature->message.get()));
  X509* signer = signer_of(*signature, certificates);
  if (signer == nullptr) return fail(kTrustBadDigest, kTrustBadDigest);
  trust_store::TrustSettings trust;
  if (!trust_store::load(&trust)) return fail(kTrustProviderUnknown, kTrustProviderUnknown);
  const std::uint32_t result = judge_signer(signer, certificates, request.revocation, trust);
  // On success the last error becomes kErrorSuccess; otherwise it equals the result.
  return fail(result, result == kTrustValid ? kErrorSuccess : result);
}

std::uint32_t read_file_signer_name(const char* path, Handle file, std::string* name) {
  if (name == nullptr) return fail(kTrustNoSignature, kErrorInvalidParameter);
  // Cleared first so that every failure leaves name empty.
  name->clear();
  std::optional<Signature> signature;
  if (const std::uint32_t result = read_signature(path, file, &signature); result != kTrustValid) return result;
  const Certificates certificates(CMS_get1_certs(signature->message.get()));
  X509* signer = signer_of(*signature, certificates);
  if (signer == nullptr) return fail(kTrustBadDigest, kTrustBadDigest);
  X509_NAME* subject = X509_get_subject_name(signer);
  // The first field that is not empty wins. If all are empty, name stays empty and kTrustValid is
  // still returned.
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    *name = name_entry(subject, nid);
    if (!name->empty()) break;
  }
  return fail(kTrustValid, kErrorSuccess);
}

}  // namespace plat
