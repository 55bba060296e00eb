/*
 * Loads the machine's code-signing trust settings from a "trust" folder under the machine
 * directory, and first creates that folder with a preinstalled root and its revocation list when
 * it is absent. load fills an X509 store with the roots and revocation lists, fills two
 * certificate stacks with the distrusted and publisher certificates, and sets a flag from the
 * policy file. contains then checks whether a certificate is in one of those stacks. Every read
 * goes through read_bounded, folder_files and read_pem_items, which cap the file count, the file
 * size and the items read per file.
 */
#include "platform/win/trust/trust_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/machine/machine.h"
#include "platform/win/trust/trust_preinstalled.h"

namespace plat::trust_store {
namespace {

constexpr std::size_t kMaxFilesPerFolder = 64;
constexpr std::size_t kMaxFileSize = 64 * 1024;
constexpr int kMaxItemsPerFile = 16;
constexpr const char* kPublishersOnly = "trusted publishers only";

using crypto::Bio;

// A whole file of at most kMaxFileSize bytes; empty when it is larger or unreadable.
std::string read_bounded(const std::string& path) {
  // O_NONBLOCK keeps open from hanging on a FIFO or device node; the S_ISREG test below then turns
  // such a file away.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string bytes;
  struct stat info {};
  // Empty, non-regular and oversized files all give an empty string, the same as an unreadable
  // one; a 65537-byte file is skipped whole, not cut to 64 KiB.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::size_t>(info.st_size) <= kMaxFileSize) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    // A short read drops everything, so callers never parse half a file.
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) bytes.clear();
  }
  ::close(fd);
  return bytes;
}

// The files of a folder, in name order, at most kMaxFilesPerFolder.
std::vector<std::string> folder_files(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      // Skips ".", ".." and every other name starting with a dot.
      if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(listing);
  }
  // readdir order is unspecified; sorting makes the kept files repeatable: with 70 files, the 6
  // last by name are dropped.
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxFilesPerFolder) names.resize(kMaxFilesPerFolder);
  return names;
}

// Calls `take` with each item of type T that the folder's PEM files hold.
template <typename T, typename Take>
void read_pem_items(const std::string& folder, T* (*read)(BIO*, T**, pem_password_cb*, void*), Take take) {
  for (const std::string& path : folder_files(folder)) {
    const std::string bytes = read_bounded(path);
    Bio source(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Stops at the first item that fails to parse, so anything after a malformed block in the same
    // file is ignored.
    for (int item = 0; source && item < kMaxItemsPerFile; ++item) {
      T* object = read(source.get(), nullptr, nullptr, nullptr);
      if (object == nullptr) break;
      // take receives each parsed object and must free it or keep it.
      take(object);
    }
  }
}

Certificates read_certificates(const std::string& folder) {
  Certificates certificates(sk_X509_new_null());
  read_pem_items<X509>(folder, PEM_read_bio_X509, [&](X509* certificate) {
    // The certificate is freed here when the stack is null or the push fails; after a successful
    // push the stack holds it.
    if (!certificates || sk_X509_push(certificates.get(), certificate) <= 0) X509_free(certificate);
  });
  return certificates;
}

bool write_file(const std::string& path, const char* text) {
  // O_EXCL refuses to open a file that already exists instead of writing over it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::size_t length = std::strlen(text);
  const bool written = ::write(fd, text, length) == static_cast<ssize_t>(length);
  ::close(fd);
  return written;
}

// Makes the folder of a fresh machine whole in a scratch folder, then puts it
// in place at once, so no process ever sees half of it.
bool ensure_folder(const std::string& folder) {
  // An existing folder is used as it is, whatever it holds.
  if (::access(folder.c_str(), F_OK) == 0) return true;
  std::error_code ignored;
  // The process id plus a hash of the thread id keeps scratch names apart when several processes
  // or threads create the folder at once.
  const std::string scratch = folder + ".new-" + std::to_string(::getpid()) + "-" +
                              std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  // Clears anything left under the same scratch name by an earlier attempt.
  std::filesystem::remove_all(scratch, ignored);
  bool made = ::mkdir(scratch.c_str(), 0755) == 0;
  for (const char* sub : {"/roots", "/distrusted", "/revocation", "/publishers"})
    made = made && ::mkdir((scratch + sub).c_str(), 0755) == 0;
  made = made && write_file(scratch + "/roots/test-root.pem", kPreinstalledRoot) &&
         write_file(scratch + "/revocation/test-root.crl", kPreinstalledRevocation);
  // When rename fails, for example because another creator's folder is already in place, the
  // scratch copy is removed and existence is checked again.
  if (made && ::rename(scratch.c_str(), folder.c_str()) == 0) return true;
  std::filesystem::remove_all(scratch, ignored);
  return ::access(folder.c_str(), F_OK) == 0;  // another process made it meanwhile
}

}  // namespace

bool load(TrustSettings* settings) {
  if (machine_dir().empty()) return false;
  const std::string folder = machine_path("trust");
  if (!ensure_folder(folder)) return false;
  settings->roots.reset(X509_STORE_new());
  if (!settings->roots) return false;
  X509_STORE* roots = settings->roots.get();
  read_pem_items<X509>(folder + "/roots", PEM_read_bio_X509, [&](X509* certificate) {
    // The store takes its own reference, so the parsed copy is freed whether or not the add
    // succeeds.
    X509_STORE_add_cert(roots, certificate);
    X509_free(certificate);
  });
  read_pem_items<X509_CRL>(folder + "/revocation", PEM_read_bio_X509_CRL, [&](X509_CRL* list) {
    X509_STORE_add_crl(roots, list);
    X509_CRL_free(list);
  });
  settings->distrusted = read_certificates(folder + "/distrusted");
  settings->publishers = read_certificates(folder + "/publishers");
  const std::string policy = read_bounded(folder + "/policy");
  // A policy shorter than the phrase compares unequal, so a missing, empty or short file leaves
  // publishers_only false; only a file that starts with exactly the phrase sets it.
  settings->publishers_only = policy.compare(0, std::strlen(kPublishersOnly), kPublishersOnly) == 0;
  // An empty root store still counts as loaded; false here means one of the stacks could not be
  // allocated.
  return settings->distrusted && settings->publishers;
}

bool contains(const STACK_OF(X509) * certificates, const X509* certificate) {
  // A null stack counts as empty.
  for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i) {
    if (X509_cmp(sk_X509_value(certificates, i), certificate) == 0) return true;
  }
  return false;
}

}  // namespace plat::trust_store
