/*
 * Keeps this process's server address. The address is a parent part shifted above the index
 * position, joined with the server index; a thread inside a HostThreadServerScope swaps in its own
 * index and handle. Setting the index or the base refreshes the process's handle, and storing this
 * process's identity marks the instance open.
 */
#include "source/QelHost/QelHostInternal.h"

namespace {

struct HostAddressState {
  std::uint32_t serverIndex = 0;
  std::uint32_t addressBase = 0;
  // This is the byte of the address that holds the index. It is -1 when the base's lowest byte is
  // non-zero, which leaves no byte for a port.
  int indexPosition = 3;     // the base 0
  std::uint32_t parentPart = 0;
  QelHandle serverHandle{};  // the library's own server handle
  plat::ProcessIdentity instanceProcess{};  // set while the instance is open
};

HostAddressState g_address;

// The index a thread named for itself (HostThreadServerScope), with the
// server handle it reads meanwhile.
struct ThreadServer {
  bool set = false;
  std::uint32_t index = 0;
  QelHandle handle{};
};

thread_local ThreadServer t_server;

std::uint32_t ServerIndex() { return t_server.set ? t_server.index : g_address.serverIndex; }

std::uint32_t LocalAddress() {
  // Example: position 1 gives shift 16. Position 3 wraps to 0, because a shift by 32 of a 32-bit
  // value is undefined.
  const int shift = ((g_address.indexPosition + 1) * 8) % 32;
  return (g_address.parentPart << shift) | ServerIndex();
}

void Refresh(QelHandle& handle) {
  handle.server = LocalAddress();
  handle.tag = kQelTagServer;
  handle.self = reinterpret_cast<std::uint64_t>(&handle);
}

// The handle the calling thread reads: its own while it names its server.
QelHandle& ServerHandle() { return t_server.set ? t_server.handle : g_address.serverHandle; }

// Skipped on a scoped thread, because Refresh reads the thread's index and would write it into the
// process-wide handle.
void RefreshServerHandle() {
  if (!t_server.set) Refresh(g_address.serverHandle);
}

// The position just below the base's lowest non-zero byte.
int IndexPositionOf(std::uint32_t base) {
  // Example: base 0x00120000 has its lowest non-zero byte at 2, so the index sits in byte 1; base
  // 0x12 gives -1.
  if (base == 0) return 3;
  int lowest = 0;
  while (((base >> (8 * lowest)) & 0xFFu) == 0) ++lowest;
  return lowest - 1;
}

}  // namespace

void HostSetServerIndex(std::uint32_t index) {
  g_address.serverIndex = index;
  RefreshServerHandle();
}

void HostSetAddressBase(std::uint32_t base) {
  g_address.addressBase = base;
  g_address.indexPosition = IndexPositionOf(base);
  RefreshServerHandle();
}

std::uint32_t HostGetServerIndex() { return ServerIndex(); }

// Saves the thread's earlier naming so scopes can nest, and the destructor restores it.
HostThreadServerScope::HostThreadServerScope(std::uint32_t index)
    : hadIndex_(t_server.set), previous_(t_server.index) {
  t_server.set = true;
  t_server.index = index;
}

HostThreadServerScope::~HostThreadServerScope() {
  t_server.set = hadIndex_;
  t_server.index = previous_;
}
std::uint32_t HostGetLocalAddress() { return LocalAddress(); }
int HostGetIndexPosition() { return g_address.indexPosition; }

// Refreshed on each call, so the handle carries the current address, including the thread's own
// index.
const QelHandle* HostGetLocalServerHandle() {
  QelHandle& handle = ServerHandle();
  Refresh(handle);
  return &handle;
}

bool HostIsLocalAddress(std::uint32_t address) { return address == LocalAddress(); }

bool HostIsOnThisBoard(std::uint32_t address) {
  return (address >> 24) == 0 || ((address >> 16) & 0xFFu) == ((LocalAddress() >> 16) & 0xFFu);
}

const plat::ProcessIdentity& HostOwnProcess() {
  static const plat::ProcessIdentity own = plat::current_process();
  return own;
}

void HostNewInstance() { g_address.instanceProcess = HostOwnProcess(); }

void HostCloseInstance() { g_address.instanceProcess = {}; }

bool HostInstanceIsOpen() { return g_address.instanceProcess.pid != 0; }

QelStatus HOSTGETPORTADDRESS(std::uint32_t port, std::uint32_t* address) {
  if (address == nullptr) return HostNullArgument(2);
  const int position = g_address.indexPosition;
  if (position < 0) {
    HOST_LOG(kQelLogError, "QELHOST: HOSTGETPORTADDRESS => Server not found");
    return kHostServerNotFound;
  }
  // Example: position 1, local address 0x05 and port 7 give 0x0705, because the port's low byte
  // replaces that byte.
  const std::uint32_t shift = 8u * static_cast<std::uint32_t>(position);
  *address = (LocalAddress() & ~(0xFFu << shift)) | ((port & 0xFFu) << shift);
  return QEL_OK;
}
