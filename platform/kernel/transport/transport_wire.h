// The records the device transport exchanges over the kernel host's socket,
// shared by the host (transport_server.cpp) and its clients (platform/win/devices/device.cpp).
//
// A connection runs:
//   host -> client  TransportWelcome, with the arena's memfd attached (SCM_RIGHTS)
//                   when the host has one;
//   client -> host  TransportHello, once the client mapped the arena;
//   then any number of TransportRequest (+ input bytes) from the client, each
//   answered by one TransportAnswer (+ output bytes), in completion order: the
//   id ties an answer to its request;
//   host -> client  calls among the answers: a TransportAnswer whose id is
//                   kHostCallId, its status the call, its record after it;
//   client -> host  the reply to a call, a request of its own that gets no
//                   answer (kSharedPages: SharedPagesReply, the pages' memfd
//                   attached when they are shared).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plat::transport {

inline constexpr std::uint32_t kWelcomeMagic = 0x57454C51;  // "QLEW"
inline constexpr std::uint32_t kHelloMagic = 0x4C454851;    // "QHEL"
inline constexpr std::uint32_t kWireVersion = 1;

// The host's socket, in the machine directory.
inline constexpr char kSocketName[] = "kernel-host.sock";

// Records are small; anything bigger travels by addresses inside the records.
inline constexpr std::uint32_t kMaxInputBytes = 1u << 20;
inline constexpr std::uint32_t kMaxOutputBytes = 1u << 20;
// Device names are "\\.\NAME"; the terminator is not sent.
inline constexpr std::uint32_t kMaxDeviceNameBytes = 259;

struct TransportWelcome {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint64_t arena_size;  // 0 when no descriptor is attached
};
static_assert(sizeof(TransportWelcome) == 16);
static_assert(offsetof(TransportWelcome, arena_size) == 8);

struct TransportHello {
  std::uint32_t magic;
  std::uint32_t is_32bit;
  std::uint64_t arena_view;  // the client's address of the arena's first byte, 0 if none
};
static_assert(sizeof(TransportHello) == 16);
static_assert(offsetof(TransportHello, arena_view) == 8);

enum class RequestKind : std::uint32_t { kCreate = 1, kDeviceControl = 2, kClose = 3, kSharedPages = 4 };

// Followed by input_size bytes: the device name for kCreate, the input record
// for kDeviceControl, nothing for kClose.
struct TransportRequest {
  RequestKind kind;
  std::uint32_t id;
  std::uint32_t file_id;  // from the create's answer; 0 for kCreate
  std::uint32_t code;
  std::uint32_t input_size;
  std::uint32_t output_size;
  std::uint32_t is_32bit;
  std::uint32_t reserved;
};
static_assert(sizeof(TransportRequest) == 32);
static_assert(offsetof(TransportRequest, id) == 4);
static_assert(offsetof(TransportRequest, file_id) == 8);
static_assert(offsetof(TransportRequest, code) == 12);
static_assert(offsetof(TransportRequest, input_size) == 16);
static_assert(offsetof(TransportRequest, output_size) == 20);
static_assert(offsetof(TransportRequest, is_32bit) == 24);

// Followed by output_size bytes. A status that is not an error (success,
// information, warning) brings back the first `information` bytes of the
// zero-filled output buffer (at most its length), as buffered I/O does; an
// error brings back none.
struct TransportAnswer {
  std::uint32_t id;
  std::int32_t status;
  std::uint64_t information;
  std::uint32_t file_id;  // the new file for a successful kCreate
  std::uint32_t output_size;
};
static_assert(sizeof(TransportAnswer) == 24);
static_assert(offsetof(TransportAnswer, status) == 4);
static_assert(offsetof(TransportAnswer, information) == 8);
static_assert(offsetof(TransportAnswer, file_id) == 16);
static_assert(offsetof(TransportAnswer, output_size) == 20);

// The host's calls to a client: an answer with this id (never a request's).
inline constexpr std::uint32_t kHostCallId = 0;
// Locking pages for DMA: the client is asked to make its private pages
// [address, address + length) (whole pages) shared memory and to hand its
// file over, so that the host maps them once for as long as the lock lasts.
inline constexpr std::int32_t kCallSharePages = 1;

struct SharePagesCall {
  std::uint64_t address;
  std::uint64_t length;
  std::uint32_t call;  // the reply names it
  std::uint32_t reserved;
};
static_assert(sizeof(SharePagesCall) == 24);
static_assert(offsetof(SharePagesCall, length) == 8);
static_assert(offsetof(SharePagesCall, call) == 16);

struct SharedPagesReply {
  std::uint32_t call;
  std::uint32_t shared;  // 1: the memfd is attached; 0: the pages stay as they are
  std::uint64_t offset;  // where the call's address lies in the memfd
};
static_assert(sizeof(SharedPagesReply) == 16);
static_assert(offsetof(SharedPagesReply, shared) == 4);
static_assert(offsetof(SharedPagesReply, offset) == 8);

// NT error severity: the top two bits set.
inline constexpr bool is_error_status(std::int32_t status) {
  return (static_cast<std::uint32_t>(status) >> 30) == 3;
}

// Whole-buffer socket I/O, restarted on signals. False on end of stream or error.
inline bool send_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::byte*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool receive_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::byte*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One sendmsg of `parts`, a descriptor attached when `descriptor` is not -1
// (SCM_RIGHTS), restarted on signals. Answers what sendmsg answers.
inline ssize_t send_with_descriptor(int fd, iovec* parts, std::size_t count, int descriptor) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  if (descriptor >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  }
  ssize_t n;
  do n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

// One recvmsg into `data`, restarted on signals; the descriptors that came
// with the bytes (close-on-exec) go to `take` one by one. Answers what
// recvmsg answers.
template <typename Take>
ssize_t receive_with_descriptors(int fd, void* data, std::size_t size, Take take) {
  iovec space{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr message{};
  message.msg_iov = &space;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n < 0) return n;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int descriptor = -1;
      std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof descriptor);
      take(descriptor);
    }
  }
  return n;
}

// Reads and drops `size` bytes (an answer whose receiver no longer waits).
inline bool discard(int fd, std::size_t size) {
  std::byte sink[4096];
  while (size > 0) {
    std::size_t chunk = size < sizeof sink ? size : sizeof sink;
    if (!receive_all(fd, sink, chunk)) return false;
    size -= chunk;
  }
  return true;
}

}  // namespace plat::transport
