/*
 * Keeps per-client and total tallies of LUT bytes, rounded up to 4096-byte pages, under one mutex
 * in a Shares object that lives for the whole process. A LutShareClaim reserves bytes in its
 * constructor. Keep hands the bytes to a block recorded in `blocks`; without Keep, the destructor
 * returns them. LutShareGiveBack returns a kept block's bytes when that block is freed. The order
 * a caller needs is: build a claim, test it, make the block, call Keep, and later call
 * LutShareGiveBack with the same pointer.
 */
#include "source/QelLut/LutShare.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/win/processes/process_lifetime.h"
#include "qellib/QelLog.h"
#include "source/QelAPI/QelRequestOrigin.h"

namespace {

constexpr std::uint64_t kSharePage = 4096;

using ShareKey = std::pair<std::int32_t, std::uint64_t>;
// Pairing the pid with the process start time keeps a new process that reuses a pid from
// inheriting an old tally.
ShareKey ShareKeyOf(const plat::ProcessIdentity& client) { return {client.pid, client.start_time}; }

struct ShareBlock {
  ShareKey client;
  std::uint64_t bytes;
};

// Taken alone.
struct Shares {
  std::mutex guard;
  std::map<ShareKey, std::uint64_t> byClient;
  std::uint64_t total = 0;
  // A kept block maps to its owner and byte count, so giving it back reaches the right client
  // whichever request frees it.
  std::map<const void*, ShareBlock> blocks;
};

// Never destroyed: LUTs a process still has when it ends go with it.
Shares& TheShares() {
  static Shares& shares = *plat::keep_for_process(new Shares);
  return shares;
}

void TakeShare(Shares& s, const ShareKey& client, std::uint64_t bytes) {
  s.byClient[client] += bytes;
  s.total += bytes;
}

// Both subtractions are clamped at zero instead of wrapping, and a client's entry is erased once
// it reaches zero.
void GiveShare(Shares& s, const ShareKey& client, std::uint64_t bytes) {
  const auto held = s.byClient.find(client);
  if (held != s.byClient.end()) {
    held->second -= std::min(held->second, bytes);
    if (held->second == 0) s.byClient.erase(held);
  }
  s.total -= std::min(s.total, bytes);
}

}  // namespace

LutShareClaim::LutShareClaim(std::uint64_t size) {
  if (!QelRequestFromClient()) {
    // Requests that do not come from a client are granted with no bytes, so they count against no
    // share and the destructor has nothing to return.
    granted_ = true;
    return;
  }
  client_ = QelRequestClient();
  // Rounded up to pages: 1000 bytes claim 4096, and 4097 claim 8192.
  const std::uint64_t bytes = (size + kSharePage - 1) / kSharePage * kSharePage;
  Shares& s = TheShares();
  std::uint64_t own = 0;
  {
    std::lock_guard guard(s.guard);
    const auto held = s.byClient.find(ShareKeyOf(client_));
    own = held != s.byClient.end() ? held->second : 0;
    // Both limits must hold. For example, a client holding 7 MiB that asks for 2 MiB is refused
    // because 9 MiB exceeds its 8 MiB share.
    granted_ = own + bytes <= kLutClientShare && s.total + bytes <= kLutClientsShare;
    if (granted_) {
      TakeShare(s, ShareKeyOf(client_), bytes);
      bytes_ = bytes;
    }
  }
  // The refusal is logged after the lock is released, using the values read under it.
  if (!granted_)
    LogPutLog(kQelLogError, __FILE__, __LINE__,
              "QELLUT: %llu bytes of LUT memory refused to client process %d: it holds %llu, its share is %llu "
              "and all clients' %llu",
              static_cast<unsigned long long>(bytes), client_.pid, static_cast<unsigned long long>(own),
              static_cast<unsigned long long>(kLutClientShare), static_cast<unsigned long long>(kLutClientsShare));
}

LutShareClaim::~LutShareClaim() {
  // bytes_ is zero after Keep, after a refusal, or for requests that do not come from a client, so
  // only an unkept grant is returned here.
  if (bytes_ == 0) return;
  Shares& s = TheShares();
  std::lock_guard guard(s.guard);
  GiveShare(s, ShareKeyOf(client_), bytes_);
}

void LutShareClaim::Keep(const void* block) {
  if (bytes_ == 0 || block == nullptr) return;
  Shares& s = TheShares();
  std::lock_guard guard(s.guard);
  s.blocks[block] = ShareBlock{ShareKeyOf(client_), bytes_};
  // Zeroing bytes_ moves ownership of the bytes to the block, so the destructor does not return
  // them as well.
  bytes_ = 0;
}

void LutShareGiveBack(const void* block) {
  Shares& s = TheShares();
  std::lock_guard guard(s.guard);
  const auto found = s.blocks.find(block);
  // Blocks never kept, such as this process's own LUTs, are ignored.
  if (found == s.blocks.end()) return;
  GiveShare(s, found->second.client, found->second.bytes);
  s.blocks.erase(found);
}
