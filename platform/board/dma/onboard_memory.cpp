/*
 * Models the on-board memory as a sparse table of 64 KiB pages, plus the window engine that copies
 * between it and the 2048-byte data window at 0x4000. A descriptor write stores its word; when it
 * is word 7 of descriptor B and B's count is nonzero, run_job moves the bytes, counts the job and
 * latches the done bit. Both copy routines reduce the address modulo the size, then walk run by
 * run, each run cut at a page end. Pages are made on first write through an atomic
 * compare-exchange, and a missing page reads as zeros.
 */
#include "platform/board/dma/onboard_memory.h"

#include <algorithm>
#include <cstring>

namespace plat::board {

namespace {

// 4 GiB; it is also what a size of 0 means to size_of.
constexpr std::uint64_t kMaxSize = 1ull << 32;
constexpr std::uint32_t kDescriptorWords = 8;
constexpr std::uint32_t kCountMask = 0xFFF;

enum class Direction { kWindowToMemory, kMemoryToWindow };

// A descriptor pair: A at `first`, B 0x20 above it.
struct JobPair {
  std::uint32_t first;
  Direction direction;
};
// Each pair triggers on its own offset: for 0x7F80 the job starts on a write to 0x7FBC (0x7F80 +
// 0x20 + 4 * 7), and its count comes from 0x7FA8.
constexpr JobPair kPairs[] = {
    {0x7F80, Direction::kWindowToMemory}, {0x7FC0, Direction::kMemoryToWindow},
    {0x7F00, Direction::kWindowToMemory}, {0x7F40, Direction::kMemoryToWindow},
};

std::uint64_t size_of(const OnboardMemory& memory) { return memory.size == 0 ? kMaxSize : memory.size; }

std::uint32_t descriptor_word(const OnboardMemory& memory, std::uint32_t offset) {
  return memory.descriptors[(offset - kOnboardDescriptors) / 4];
}

std::uint8_t window_byte(const MemoryWindows& windows, std::uint32_t i) {
  // Byte i of the data window is byte i % 4, counted from the low end, of the word holding it;
  // e.g. i = 5 is bits 8..15 of the word at 0x4004.
  return static_cast<std::uint8_t>(windows.words[(kOnboardWindow + i) / 4] >> (8 * (i % 4)));
}

void set_window_byte(MemoryWindows& windows, std::uint32_t i, std::uint8_t byte) {
  std::uint32_t& word = windows.words[(kOnboardWindow + i) / 4];
  const std::uint32_t shift = 8 * (i % 4);
  word = (word & ~(0xFFu << shift)) | (std::uint32_t{byte} << shift);
}

void run_job(OnboardMemory& memory, MemoryWindows& windows, const JobPair& pair) {
  const std::uint32_t address = descriptor_word(memory, pair.first);
  // The 12-bit count can reach 4095, so it is clamped to the 2048-byte window; the address is used
  // as written and aliased later by the copy.
  const std::uint32_t count = std::min(descriptor_word(memory, pair.first + 0x20 + 8) & kCountMask,
                                       kOnboardWindowBytes);
  std::array<std::uint8_t, kOnboardWindowBytes> bytes{};
  if (pair.direction == Direction::kWindowToMemory) {
    for (std::uint32_t i = 0; i < count; ++i) bytes[i] = window_byte(windows, i);
    onboard_memory_copy_in(memory, address, bytes.data(), count);
  } else {
    onboard_memory_copy_out(memory, address, bytes.data(), count);
    for (std::uint32_t i = 0; i < count; ++i) set_window_byte(windows, i, bytes[i]);
  }
  ++memory.jobs;
}

std::uint64_t aliased(const OnboardMemory& memory, std::uint64_t address) { return address % size_of(memory); }

// Bytes from the aliased address `at` to the end of its page or of the
// memory (where the addresses wrap), at most `count`.
std::uint64_t run_length(const OnboardMemory& memory, std::uint64_t at, std::uint64_t count) {
  const std::uint64_t size = size_of(memory);
  // E.g. at = 0xFFF0 and count = 0x100 give page_end = 0x10000 and a 0x10-byte run; the next run
  // starts a new page. A run is never empty, because at lies below both page_end and size.
  const std::uint64_t page_end = (at / kOnboardPageBytes + 1) * kOnboardPageBytes;
  return std::min({count, page_end - at, size - at});
}

void make_table(OnboardMemory& memory) {
  // Rounded up: 64 MiB gives 1024 slots and 4 GiB gives 65536.
  memory.page_count = (size_of(memory) + kOnboardPageBytes - 1) / kOnboardPageBytes;
  memory.pages = std::make_unique<std::atomic<OnboardPage*>[]>(memory.page_count);
}

OnboardPage* page_at(const OnboardMemory& memory, std::uint64_t at) {
  // Without a table no page was ever written, so the caller gets null and reads zeros.
  return memory.pages ? memory.pages[at / kOnboardPageBytes].load(std::memory_order_acquire) : nullptr;
}

OnboardPage* made_page_at(OnboardMemory& memory, std::uint64_t at) {
  if (!memory.pages) make_table(memory);
  std::atomic<OnboardPage*>& slot = memory.pages[at / kOnboardPageBytes];
  OnboardPage* page = slot.load(std::memory_order_acquire);
  if (page != nullptr) return page;
  auto made = std::make_unique<OnboardPage>();
  // If another thread installed a page first, the exchange fails and loads that page into `page`,
  // and `made` frees the unused one.
  if (slot.compare_exchange_strong(page, made.get(), std::memory_order_acq_rel)) return made.release();
  return page;  // another writer made it first
}

}  // namespace

OnboardMemory::~OnboardMemory() {
  for (std::uint64_t i = 0; pages && i < page_count; ++i) delete pages[i].load(std::memory_order_relaxed);
}

void onboard_memory_set_size(OnboardMemory& memory, std::uint32_t megabytes) {
  // Widened before the shift, so 4096 MB gives exactly 4 GiB rather than wrapping; anything larger
  // is clamped to it.
  const std::uint64_t bytes = std::uint64_t{megabytes} << 20;
  // Every page is freed and its slot cleared before make_table replaces the table, so a resize
  // loses all contents.
  for (std::uint64_t i = 0; memory.pages && i < memory.page_count; ++i)
    delete memory.pages[i].exchange(nullptr, std::memory_order_relaxed);
  memory.size = bytes == 0 || bytes > kMaxSize ? kMaxSize : bytes;
  make_table(memory);
}

bool onboard_memory_read(const OnboardMemory& memory, std::uint32_t offset, std::uint32_t* value) {
  if (offset < kOnboardDescriptors || offset >= kOnboardDescriptorsEnd || offset % 4 != 0) return false;
  *value = descriptor_word(memory, offset);
  return true;
}

bool onboard_memory_write(OnboardMemory& memory, MemoryWindows& windows, InterruptBlock& interrupts,
                          std::uint32_t offset, std::uint32_t value) {
  if (offset < kOnboardDescriptors || offset >= kOnboardDescriptorsEnd || offset % 4 != 0) return false;
  // Stored before the trigger check, so the job sees this word too and each descriptor word reads
  // back as written.
  memory.descriptors[(offset - kOnboardDescriptors) / 4] = value;
  for (const JobPair& pair : kPairs) {
    if (offset != pair.first + 0x20 + 4 * (kDescriptorWords - 1)) continue;
    // Clearing the descriptor block (as a register map build does) starts nothing.
    if ((descriptor_word(memory, pair.first + 0x20 + 8) & kCountMask) == 0) continue;
    run_job(memory, windows, pair);
    // Raised only after the bytes have moved, so a driver woken by the interrupt finds the copy
    // complete.
    interrupt_block_raise(interrupts, kRegMainStatus, kOnboardJobDone);
  }
  return true;
}

void onboard_memory_copy_out(const OnboardMemory& memory, std::uint64_t address, std::uint8_t* out,
                             std::uint64_t count) {
  while (count > 0) {
    const OnboardReadRun run = onboard_memory_read_run(memory, address, count);
    // A page that was never written contributes zeros.
    if (run.bytes == nullptr)
      std::memset(out, 0, run.length);
    else
      std::memcpy(out, run.bytes, run.length);
    out += run.length;
    address += run.length;
    count -= run.length;
  }
}

void onboard_memory_copy_in(OnboardMemory& memory, std::uint64_t address, const std::uint8_t* bytes,
                            std::uint64_t count) {
  while (count > 0) {
    // Makes the page when it is missing, so copying in always has somewhere to write.
    const std::span<std::uint8_t> run = onboard_memory_run(memory, address, count);
    std::memcpy(run.data(), bytes, run.size());
    bytes += run.size();
    address += run.size();
    count -= run.size();
  }
}

std::span<std::uint8_t> onboard_memory_run(OnboardMemory& memory, std::uint64_t address, std::uint64_t count) {
  const std::uint64_t at = aliased(memory, address);
  OnboardPage* page = made_page_at(memory, at);
  return std::span<std::uint8_t>(page->data() + at % kOnboardPageBytes, run_length(memory, at, count));
}

OnboardReadRun onboard_memory_read_run(const OnboardMemory& memory, std::uint64_t address, std::uint64_t count) {
  const std::uint64_t at = aliased(memory, address);
  const OnboardPage* page = page_at(memory, at);
  return OnboardReadRun{page == nullptr ? nullptr : page->data() + at % kOnboardPageBytes,
                        run_length(memory, at, count)};
}

}  // namespace plat::board
