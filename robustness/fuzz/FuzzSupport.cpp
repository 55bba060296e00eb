/*
 * Implements the helpers the fuzzers share. It makes one temporary machine directory on first use,
 * publishes it through PLAT_MACHINE and removes it at exit. It also writes files into that
 * directory, aborting on failure, reads files back as bytes, and provides a seed-writing mode that
 * ends the process.
 */
#include "robustness/fuzz/FuzzSupport.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace fuzz_support {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzzer: %s\n", what.c_str());
  std::abort();
}

bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // An empty span skips fwrite, and fclose is checked too, so a failed flush also counts as a
  // failed write.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

const std::string& Machine() {
  // The path is held by a heap pointer that is never freed, so it is still valid when the atexit
  // handler runs.
  static const std::string* dir = [] {
    char name[] = "/tmp/qel-fuzz-machine-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory.
    if (::mkdtemp(name) == nullptr) Fail("no machine directory");
    ::setenv("PLAT_MACHINE", name, 1);
    auto* path = new std::string(name);
    std::atexit([] { std::filesystem::remove_all(Machine()); });
    return path;
  }();
  return *dir;
}

std::string WriteMachineFile(const std::string& name, std::span<const std::uint8_t> bytes) {
  const std::string path = Machine() + "/" + name;
  if (!WriteFile(path, bytes)) Fail("cannot write " + path);
  return path;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty vector.
  for (int c; in != nullptr && (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  if (in != nullptr) std::fclose(in);
  return bytes;
}

void WriteSeedsIfAsked(std::vector<SeedFile> (*make)()) {
  const char* folder = std::getenv("QEL_FUZZ_WRITE_SEEDS");
  if (folder == nullptr) return;
  bool ok = true;
  // WriteFile is called before the && so that every seed is still attempted after an earlier
  // failure.
  for (const SeedFile& seed : make()) ok = WriteFile(std::string(folder) + "/" + seed.name, seed.bytes) && ok;
  // The process exits here, so no fuzzing runs in seed mode.
  std::exit(ok ? 0 : 1);
}

}  // namespace fuzz_support
