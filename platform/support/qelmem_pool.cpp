#include "platform/support/qelmem_pool.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/support/machine_log.h"
#include "platform/support/qelmem_pool_blocks.h"
#include "platform/support/qelmem_pool_lists.h"
#include "platform/support/qelmem_pool_rebuild.h"
#include "platform/win/objects/account_sections.h"
#include "platform/win/objects/shared_lock.h"
#include "platform/win/processes/process.h"

namespace qelmem::pool {

namespace {

struct Mapping {
  std::once_flag once;
  std::byte* view = nullptr;
};

Mapping& mapping() {
  static Mapping* instance = new Mapping;  // kept until the process ends
  return *instance;
}

// The pool's lock is held for one list operation at a time; a wait this long
// means a process of the account keeps it (stopped, say): the call fails.
constexpr std::uint32_t kLockWaitMs = 10000;

// Holds the pool's lock, which lies in its header; a holder that died leaves
// it to us, and the pool as it left it.
class Guard {
 public:
  explicit Guard(std::byte* v) : lock_(header(v).lock) {
    const plat::SharedLockResult r = plat::shared_lock_take(lock_, kLockWaitMs);
    held_ = r == plat::SharedLockResult::kTaken || r == plat::SharedLockResult::kTakenFromDeadHolder;
    abandoned_ = r == plat::SharedLockResult::kTakenFromDeadHolder;
  }
  ~Guard() {
    if (held_) plat::shared_lock_give(lock_);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool held() const { return held_; }
  // The lock's previous holder died holding it.
  bool abandoned() const { return abandoned_; }

 private:
  plat::SharedLock& lock_;
  bool held_ = false;
  bool abandoned_ = false;
};

// Lines for the machine log, written once the pool's lock is given back:
// nothing else is taken while it is held.
struct NotedLine {
  std::uint32_t source_line;
  std::string text;
};
struct NotedLines {
  std::mutex guard;
  std::vector<NotedLine> lines;
};

NotedLines& noted_lines() {
  static NotedLines* instance = new NotedLines;  // kept until the process ends
  return *instance;
}

void note_for_log(std::uint32_t source_line, std::string text) {
  NotedLines& noted = noted_lines();
  std::lock_guard lock(noted.guard);
  noted.lines.push_back(NotedLine{source_line, std::move(text)});
}

void write_noted_lines() {
  std::vector<NotedLine> lines;
  {
    NotedLines& noted = noted_lines();
    std::lock_guard lock(noted.guard);
    lines.swap(noted.lines);
  }
  for (const NotedLine& line : lines)
    plat::support::append_log_line(1, "QELMEM", __FILE__, line.source_line, line.text);
}

Rebuilt rebuild_noted(std::byte* v, const std::string& why) {
  const Rebuilt r = rebuild(v);
  note_for_log(__LINE__, "QelMem message pool => " + why + ": rebuilt from its blocks, " + std::to_string(r.kept) +
                             " messages kept, " + std::to_string(r.dead) + " of dead owners and " +
                             std::to_string(r.unreadable) + " unreadable bytes freed" +
                             (r.sound ? "" : ", the pool changing meanwhile"));
  return r;
}

// The counters a sound pool can hold, under its magic.
bool header_sound(std::byte* v) {
  PoolHeader& h = header(v);
  const std::uint64_t used = load(h.used_bytes);
  const std::uint32_t blocks = load(h.blocks_in_use);
  return load(h.magic) == kPoolMagic && used <= kArenaBytes && used % kMinBlockBytes == 0 &&
         blocks <= used / kMinBlockBytes && (blocks == 0) == (used == 0);
}

// A hold of the pool's lock over a pool checked before it is used: one whose
// lock came from a dead holder (who may have left a list half written), or
// whose header breaks its rules, is rebuilt first.
class PoolHold {
 public:
  explicit PoolHold(std::byte* v) : v_(v), guard_(std::in_place, v) {
    if (!guard_->held()) return;
    if (guard_->abandoned()) repair("its lock's last holder died holding it");
    else if (!header_sound(v)) repair("its header's magic or counters break their rules");
  }
  ~PoolHold() {
    guard_.reset();
    write_noted_lines();
  }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;
  bool usable() const { return guard_->held() && usable_; }

  // Rebuilds the pool found broken for `why`. False when this hold rebuilt
  // it already: someone writes it while the lock is held, so the call gives
  // up (and the log says why) rather than follow it.
  bool repair(const std::string& why) {
    if (rebuilt_) {
      note_for_log(__LINE__, "QelMem message pool => " + why + " right after its rebuild: the call is refused");
      usable_ = false;
      return false;
    }
    rebuilt_ = true;
    usable_ = rebuild_noted(v_, why).sound;
    return usable_;
  }

 private:
  std::byte* v_;
  std::optional<Guard> guard_;
  bool rebuilt_ = false;
  bool usable_ = true;
};

// A pool started afresh (all zeros), before any other process can map it:
// its lock, and one free block.
void start_afresh(void* view) {
  auto* v = static_cast<std::byte*>(view);
  plat::shared_lock_init(header(v).lock);
  rebuild(v);
}

void initialise(std::byte* v) {
  if (load(header(v).magic) == kPoolMagic) return;
  const Rebuilt r = rebuild(v);
  // A new section is all zeros: one free block, nothing to say.
  if (r.kept != 0 || r.dead != 0 || r.unreadable != kArenaBytes)
    note_for_log(__LINE__, "QelMem message pool => its header's magic was lost: rebuilt from its blocks, " +
                               std::to_string(r.kept) + " messages kept");
}

// The message whose payload starts at `payload`, when there is one.
std::optional<BlockHeader> message_at(std::byte* v, std::uint64_t payload) {
  if (payload < kHeaderBytes + kBlockHeaderBytes || payload >= kSectionBytes) return std::nullopt;
  const std::uint64_t offset = payload - kBlockHeaderBytes;
  if ((offset - kHeaderBytes) % kMinBlockBytes != 0) return std::nullopt;
  const BlockHeader b = read_block(v, offset);
  if (!used_header_sound(b, offset)) return std::nullopt;
  return b;
}

// Frees a message whose header was checked; false, nothing written, when
// the counters or the lists around it break their rules.
bool free_locked(std::byte* v, std::uint64_t offset, unsigned order) {
  PoolHeader& h = header(v);
  const std::uint64_t used = load(h.used_bytes);
  const std::uint32_t blocks = load(h.blocks_in_use);
  if (used < order_bytes(order) || blocks == 0 || !give_back_block(v, offset, order)) return false;
  h.used_bytes = used - order_bytes(order);
  h.blocks_in_use = blocks - 1;
  return true;
}

// Frees the messages of dead owners: through the lists of a pool found sound
// whole, else by a rebuild. Answers how many.
std::uint32_t reclaim_locked(std::byte* v) {
  const std::optional<std::vector<std::uint64_t>> dead = dead_owners_of_sound_pool(v);
  if (!dead) return rebuild_noted(v, "its blocks, counters and free lists disagree").dead;
  std::uint32_t freed = 0;
  for (std::uint64_t at : *dead) {
    const BlockHeader b = read_block(v, at);
    if (!used_header_sound(b, at) || !free_locked(v, at, b.order))
      return freed + rebuild_noted(v, "the free lists around a dead owner's message break their links").dead;
    ++freed;
  }
  return freed;
}

// A block of `order` from lists found sound, the pool rebuilt once when they
// are not; 0 when none is free, even after the dead owners' are reclaimed.
std::uint64_t take_checked(PoolHold& hold, std::byte* v, unsigned order) {
  for (;;) {
    Taken taken = take_block(v, order);
    if (taken.sound && taken.offset == 0) {
      reclaim_locked(v);  // which rebuilds a pool it finds broken: space it lost comes back too
      taken = take_block(v, order);
    }
    if (taken.sound) return taken.offset;
    if (!hold.repair("a free list of order " + std::to_string(order) + " or above breaks its links")) return 0;
  }
}

void map_once() {
  Mapping& m = mapping();
  std::call_once(m.once, [&m] {
    // The account's processes share the pool, and only they: no other
    // account reads or writes a message of theirs.
    auto* v = static_cast<std::byte*>(plat::map_account_section(kSectionName, kSectionBytes, {}, start_afresh));
    if (v == nullptr) return;
    Guard guard(v);
    if (!guard.held()) return;
    initialise(v);
    reclaim_locked(v);
    m.view = v;
  });
}

}  // namespace

std::byte* view() {
  map_once();
  // The first sweep's rebuild, if it made one, is logged here, its lock given back.
  write_noted_lines();
  return mapping().view;
}

std::uint64_t allocate(std::uint32_t size, bool zero_fill) {
  std::byte* v = view();
  std::uint64_t needed = std::uint64_t{size} + kBlockHeaderBytes;
  if (v == nullptr || size == 0 || needed > kArenaBytes) return 0;
  const unsigned order = order_for(needed);
  PoolHold hold(v);
  if (!hold.usable()) return 0;
  const std::uint64_t offset = take_checked(hold, v, order);
  if (offset == 0) return 0;
  const plat::ProcessIdentity me = plat::current_process();
  block(v, offset) = BlockHeader{kUsedMagic, order, me.pid, size, me.start_time, 0};
  header(v).used_bytes = load(header(v).used_bytes) + order_bytes(order);
  header(v).blocks_in_use = load(header(v).blocks_in_use) + 1;
  if (zero_fill) std::memset(v + offset + kBlockHeaderBytes, 0, size);
  return offset + kBlockHeaderBytes;
}

bool release(std::uint64_t offset) {
  std::byte* v = view();
  if (v == nullptr) return false;
  plat::ProcessIdentity owner{};
  {
    PoolHold hold(v);
    if (!hold.usable()) return false;
    const plat::ProcessIdentity me = plat::current_process();
    for (;;) {
      const std::optional<BlockHeader> b = message_at(v, offset);
      if (!b) return false;
      if (b->owner_pid != me.pid || b->owner_start_time != me.start_time) {
        owner = plat::ProcessIdentity{b->owner_pid, 0, b->owner_start_time};
        break;
      }
      if (free_locked(v, offset - kBlockHeaderBytes, b->order)) return true;
      if (!hold.repair("the free lists around the message at " + std::to_string(offset) + " break their links"))
        return false;
    }
  }
  // A message handed on belongs to whoever took it: freeing it here would
  // free it behind its new owner's back.
  plat::support::append_log_line(1, "QELMEM", __FILE__, __LINE__,
                                 "QelMemFreeMsg => message at " + std::to_string(offset) + " belongs to process " +
                                     std::to_string(owner.pid) + ", release refused");
  return false;
}

namespace {

bool owned_by(const BlockHeader& b, const plat::ProcessIdentity& owner) {
  return b.owner_pid == owner.pid && b.owner_start_time == owner.start_time;
}

// Makes `to` the owner of the message at `offset` when `may_change` allows
// it of the message as it stands.
template <typename Check>
bool change_owner(std::uint64_t offset, const plat::ProcessIdentity& to, Check may_change) {
  std::byte* v = view();
  if (v == nullptr) return false;
  PoolHold hold(v);
  const std::optional<BlockHeader> found = hold.usable() ? message_at(v, offset) : std::nullopt;
  if (!found || !may_change(*found)) return false;
  BlockHeader& b = block(v, offset - kBlockHeaderBytes);
  b.owner_pid = to.pid;
  b.owner_start_time = to.start_time;
  return true;
}

}  // namespace

bool adopt(std::uint64_t offset) {
  return change_owner(offset, plat::current_process(), [](const BlockHeader&) { return true; });
}

bool adopt_from(std::uint64_t offset, const plat::ProcessIdentity& owner) {
  return change_owner(offset, plat::current_process(), [&owner](const BlockHeader& b) { return owned_by(b, owner); });
}

bool hand_over(std::uint64_t offset, const plat::ProcessIdentity& receiver) {
  const plat::ProcessIdentity me = plat::current_process();
  return change_owner(offset, receiver, [&me](const BlockHeader& b) { return owned_by(b, me); });
}

std::uint32_t payload_bytes(std::uint64_t offset) {
  std::byte* v = view();
  if (v == nullptr) return 0;
  PoolHold hold(v);
  const std::optional<BlockHeader> b = hold.usable() ? message_at(v, offset) : std::nullopt;
  // A sound header's size never passes the block's room.
  return b ? b->requested : 0;
}

std::uint32_t reclaim_dead_owners() {
  std::byte* v = view();
  if (v == nullptr) return 0;
  PoolHold hold(v);
  return hold.usable() ? reclaim_locked(v) : 0;
}

Status status() {
  std::byte* v = view();
  if (v == nullptr) return {};
  PoolHold hold(v);
  if (!hold.usable()) return {};
  return Status{kArenaBytes, load(header(v).used_bytes), load(header(v).blocks_in_use)};
}

}  // namespace qelmem::pool
