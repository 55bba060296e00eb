/*
 * Sends buffer commands to a server and keeps track of the client blocks that this process
 * created. Body builds a request payload; Send wraps it in a QelCapiCall whose FillBody copies the
 * payload just after the header, and whose CopyOut scatters the answer's payload into the caller's
 * Out pieces. Create allocates a block, has the server fill its handle, then records the block in
 * a process-wide set guarded by a mutex. IsClientBlock, ClientBlockOf and ForgetClientBlock
 * consult that set, so only recorded addresses are treated as blocks or deleted.
 */
#include "source/QelAPI/capi/QelCapiBufSend.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

#include "platform/win/memory/memory_probe.h"
#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/capi/QelCapiExchange.h"

namespace capibuf {

namespace {

// The client blocks this process's creating stubs gave out: only those are
// freed by QelBufferFree and hold the cached parent and root handles.
// Its guard is taken alone.
struct ClientBlocks {
  std::mutex guard;
  std::set<const void*> blocks;
};

// A function-local static, built on first use; C++ makes that first construction thread-safe.
ClientBlocks& Blocks() {
  static ClientBlocks blocks;
  return blocks;
}

// request + 1 is the first byte after the header; Send sized the request as header plus body, so
// the copy fits.
void FillBody(const void* context, QelMessageHeader* request) {
  const auto& bytes = static_cast<const Body*>(context)->bytes();
  std::memcpy(request + 1, bytes.data(), bytes.size());
}

// Lets the Out list pass through CopyOut's void* context. It refers to Send's argument list, so it
// is valid only while Send runs.
struct Outs {
  std::initializer_list<Out> pieces;
};

QelStatus CopyOut(void* context, const QelMessageHeader* answer) {
  const auto* payload = reinterpret_cast<const std::uint8_t*>(answer + 1);
  // Bytes of payload after the header; an answer no longer than the header holds 0.
  const std::uint64_t held = answer->size > sizeof(QelMessageHeader) ? answer->size - sizeof(QelMessageHeader) : 0;
  for (const Out& piece : static_cast<Outs*>(context)->pieces) {
    // Pieces starting beyond the payload are skipped and the last piece may be cut short. With
    // held 6, a piece at offset 4 of size 100 gets only 2 bytes, and its remaining bytes keep
    // their old contents.
    if (piece.offset >= held) continue;
    std::memcpy(piece.target, payload + piece.offset, std::min<std::uint64_t>(piece.size, held - piece.offset));
  }
  return QEL_OK;
}

}  // namespace

// Reports the status and returns it unchanged, so callers can refuse and return in one step.
QelStatus Refuse(QelStatus status, const char* file, int line) {
  ManReportStatus(status, file, line);
  return status;
}

bool IsBufferHandle(const QelHandle* handle) {
  // A readable handle with the buffer tag also needs a non-zero record.
  return HandleIsReadable(handle) && handle->tag == kQelTagBuffer && handle->record != 0;
}

bool IsServerHandle(const QelHandle* handle) { return HandleIsReadable(handle) && handle->tag == kQelTagServer; }

// argument is the 1-based position of the checked parameter in the public call, placed in bits 8
// and up. Low byte 0x36 marks a null pointer and 0x35 marks memory that is not readable;
// readability is checked even for output buffers.
QelStatus CheckRange(const void* pointer, std::uint64_t size, std::uint32_t argument) {
  if (pointer == nullptr) return kQelModuleBuffer | (argument << 8) | 0x36u;
  if (!plat::memory_readable(pointer, size)) return kQelModuleBuffer | (argument << 8) | 0x35u;
  return QEL_OK;
}

Body& Body::Handle(const QelHandle* handle) { return Add(handle, sizeof(QelHandle)); }

// Copies at most one byte less than the field, so the field always ends in 0; null text sends an
// all-zero field.
Body& Body::Name(const char* text) {
  char field[kQelCapiNameField] = {};
  if (text != nullptr) std::strncpy(field, text, sizeof field - 1);
  return Add(field, sizeof field);
}

// CopyOut is installed only when there are pieces to fill, so answers to commands without outputs
// are not copied anywhere.
QelStatus Send(std::uint32_t destination, std::uint32_t command, const Body& body, std::initializer_list<Out> outs) {
  Outs pieces{outs};
  const QelCapiCall call{destination,
                         command,
                         static_cast<std::uint32_t>(sizeof(QelMessageHeader) + body.bytes().size()),
                         true,
                         GetCommTimeout(),
                         FillBody,
                         &body,
                         outs.size() != 0 ? CopyOut : nullptr,
                         &pieces};
  return QelCapiExchange(call);
}

// The server's answer, from offset 0, fills the zeroed block's handle, and then server is set
// locally. On any failure the block is freed and *out is null.
QelStatus Create(std::uint32_t server, std::uint32_t command, const Body& body, QelHandle** out) {
  auto* block = new (std::nothrow) QelBufferClientBlock{};
  if (block == nullptr) {
    *out = nullptr;
    return CAPIBUF_REFUSE(0x801547);
  }
  const QelStatus status = Send(server, command, body, {{0, &block->buffer, sizeof(QelHandle)}});
  if (status != QEL_OK) {
    delete block;
    *out = nullptr;
    return status;
  }
  block->buffer.server = server;
  {
    std::lock_guard lock(Blocks().guard);
    Blocks().blocks.insert(block);
  }
  *out = &block->buffer;
  return QEL_OK;
}

// The set holds block addresses while callers pass the handle's address, so a lookup matches only
// when the handle sits at the start of its block, as it does for handles Create returns.
bool IsClientBlock(const QelHandle* handle) {
  std::lock_guard lock(Blocks().guard);
  return Blocks().blocks.count(handle) != 0;
}

QelBufferClientBlock* ClientBlockOf(const QelHandle* handle) {
  return IsClientBlock(handle) ? reinterpret_cast<QelBufferClientBlock*>(const_cast<QelHandle*>(handle)) : nullptr;
}

// Erases under the lock and deletes after releasing it; an unrecorded handle, or a second call
// with the same handle, does nothing.
void ForgetClientBlock(QelHandle* handle) {
  {
    std::lock_guard lock(Blocks().guard);
    if (Blocks().blocks.erase(handle) == 0) return;
  }
  delete reinterpret_cast<QelBufferClientBlock*>(handle);
}

}  // namespace capibuf
