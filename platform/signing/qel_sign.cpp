// qel-sign: signs one of our programs or libraries in place. The signature is
// a detached CMS SignedData over the file's bytes with the ".qelsig" section
// read as zeros, written into that section (platform/win/trust/signature_record.h).
// The build's deliverables are signed so after each link; tests sign copies
// with other certificates.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/trust/crypto_objects.h"
#include "platform/win/loader/elf_file.h"
#include "platform/win/trust/signature_record.h"

namespace {

constexpr const char* kUsage =
    "usage: qel-sign <program or library> <certificate.pem> <key.pem> [<further certificate.pem> ...]\n"
    "Signs the file in place: a CMS signature over its bytes, made with the key,\n"
    "carrying the certificate (and any further ones named), written into the\n"
    "file's \".qelsig\" section. A file signed before is signed anew.\n"
    "Exit code 0 when signed, 1 on failure, 2 on a wrong command line.\n";

using plat::crypto::Bio;
using plat::crypto::Certificate;
using plat::crypto::Certificates;
using plat::crypto::Cms;
using plat::crypto::Key;

// Prints the message and then OpenSSL's queued errors to stderr. It returns 1, so main can return
// fail(...) directly.
int fail(const std::string& what) {
  std::fprintf(stderr, "qel-sign: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  return 1;
}

// The result is an empty Certificate when the file cannot be opened or holds no PEM certificate,
// and callers test it with !.
Certificate read_certificate(const char* path) {
  Bio file(BIO_new_file(path, "r"));
  return Certificate(file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Any failure gives an empty Key, in the same way as read_certificate.
Key read_key(const char* path) {
  Bio file(BIO_new_file(path, "r"));
  return Key(file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Writes at an absolute offset without moving the file position; a short write counts as a
// failure.
bool write_at(int fd, std::uint64_t offset, const void* bytes, std::size_t length) {
  return ::pwrite(fd, bytes, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// The file's bytes as they are signed: with its signature section zeroed.
bool read_signed_bytes(int fd, const plat::elf_file::SectionRange& section, std::vector<unsigned char>* bytes) {
  // The section is zeroed in the file on disk before the whole file is read. Any earlier signature
  // is therefore gone from the file even if signing fails later.
  const std::vector<unsigned char> zeros(section.size, 0);
  if (!write_at(fd, section.offset, zeros.data(), zeros.size())) return false;
  const auto file = plat::elf_file::ReadOnlyFile::borrowing(fd);
  bytes->resize(file.size());
  return file.read_at(0, bytes->data(), bytes->size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The file is opened read-write because the signature is written into its section in place.
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(std::string("cannot open ") + argv[1]);
  plat::elf_file::SectionRange section{};
  // The section must be found and be at least kSignatureSectionSize bytes, or there is nothing to
  // write the record into.
  if (plat::elf_file::find_section(plat::elf_file::ReadOnlyFile::borrowing(fd), plat::kSignatureSectionName,
                                   &section, true) != plat::elf_file::Lookup::kFound ||
      section.size < plat::kSignatureSectionSize)
    return fail(std::string(argv[1]) + " has no room for a signature");
  Certificate signer = read_certificate(argv[2]);
  Key key = read_key(argv[3]);
  if (!signer || !key) return fail("cannot read the certificate or the key");
  Certificates further(sk_X509_new_null());
  for (int i = 4; i < argc; ++i) {
    Certificate certificate = read_certificate(argv[i]);
    if (!certificate) return fail(std::string("cannot read ") + argv[i]);
    // release hands ownership of each certificate to the stack.
    sk_X509_push(further.get(), certificate.release());
  }
  std::vector<unsigned char> bytes;
  if (!read_signed_bytes(fd, section, &bytes)) return fail("cannot read the file");
  Bio content(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  // The signature is detached, so it carries no content. CMS_BINARY keeps the bytes from being
  // treated as text, and no S/MIME capabilities are added.
  Cms signature(CMS_sign(signer.get(), key.get(), further.get(), content.get(),
                         CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP));
  if (!signature) return fail("signing failed");
  unsigned char* der = nullptr;
  // i2d_CMS_ContentInfo allocates der, which is freed on both paths below.
  const int length = i2d_CMS_ContentInfo(signature.get(), &der);
  if (length <= 0 || static_cast<std::uint32_t>(length) > plat::kMaxSignatureLength) {
    OPENSSL_free(der);
    return fail("the signature does not fit its section");
  }
  plat::SignatureRecordHeader header{};
  std::memcpy(header.magic, plat::kSignatureRecordMagic, sizeof header.magic);
  header.length = static_cast<std::uint32_t>(length);
  // The record is the header, with its magic and the DER length, followed directly by the DER
  // bytes.
  const bool written = write_at(fd, section.offset, &header, sizeof header) &&
                       write_at(fd, section.offset + sizeof header, der, static_cast<std::size_t>(length));
  OPENSSL_free(der);
  ::close(fd);
  return written ? 0 : fail("cannot write the signature");
}
