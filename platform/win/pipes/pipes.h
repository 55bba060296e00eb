// Named pipes of the machine, "\\.\pipe\<name>" (the name compares without
// regard to case). A pipe keeps the boundaries of the messages written into
// it. A server process creates the pipe's instances, up to the limit the
// first instance set; a client opens the pipe and gets one free instance to
// itself, for as long as it keeps its handle or the server disconnects it.
//
// Each instance is a connection of its own. A peer that ends, normally or
// killed, ends the connection: the other side's next read or write fails at
// once (kErrorBrokenPipe, kErrorNoData), and an instance whose server died is
// gone for the clients.
//
// Pipes here are of the message type, in blocking mode, and a message is at
// most kMaxPipeMessage bytes. Their handles are closed by close_handle and are
// not passed on to programs the process starts.
#pragma once

#include <cstdint>

#include "platform/win/objects/objects.h"
#include "platform/win/processes/process.h"
#include "platform/win/objects/security.h"

namespace plat {

inline constexpr const char* kPipeNamePrefix = "\\\\.\\pipe\\";
// The whole name, prefix included.
inline constexpr std::uint32_t kMaxPipeNameLength = 256;
inline constexpr std::uint32_t kMaxPipeMessage = 65536;

// Directions of the server's instance (the client opens with kGenericRead and
// kGenericWrite, access.h).
inline constexpr std::uint32_t kPipeAccessInbound = 0x1;
inline constexpr std::uint32_t kPipeAccessOutbound = 0x2;
inline constexpr std::uint32_t kPipeAccessDuplex = 0x3;

// Pipe modes: the type is fixed at creation, the read mode is each end's own.
inline constexpr std::uint32_t kPipeWait = 0x0;
inline constexpr std::uint32_t kPipeReadModeByte = 0x0;
inline constexpr std::uint32_t kPipeReadModeMessage = 0x2;
inline constexpr std::uint32_t kPipeTypeMessage = 0x4;

inline constexpr std::uint32_t kPipeUnlimitedInstances = 255;

// Time-outs of wait_named_pipe besides a number of milliseconds.
inline constexpr std::uint32_t kPipeWaitUseDefault = 0;
inline constexpr std::uint32_t kPipeWaitForever = 0xFFFFFFFFu;
// The default time-out of a pipe created with 0.
inline constexpr std::uint32_t kPipeDefaultTimeoutMs = 50;

// One instance of the pipe, listening for a client at once. The first
// instance of a name sets the instance limit (1 to kPipeUnlimitedInstances)
// and the default time-out; further instances must ask for the same limit
// (else kErrorAccessDenied) and fail with kErrorPipeBusy beyond it.
// Buffer sizes are advisory (a message may be larger, up to kMaxPipeMessage).
// Security: a descriptor with a NULL DACL opens the pipe to every user of the
// machine; without one, only the creator's user may open it.
// kNullHandle on failure: kErrorInvalidName (not a pipe name, or too long),
// kErrorInvalidParameter (modes, limit), kErrorAccessDenied.
Handle create_named_pipe(const char* name, std::uint32_t open_mode, std::uint32_t pipe_mode,
                         std::uint32_t max_instances, std::uint32_t out_buffer_size,
                         std::uint32_t in_buffer_size, std::uint32_t default_timeout_ms,
                         const SecurityAttributes* attributes);

// Server: waits for a client on the instance. False with kErrorPipeConnected
// when a client came before the call (the instance is connected all the
// same); kErrorBadPipe for a handle that is no server instance.
bool connect_named_pipe(Handle pipe);
// Server: ends the instance's connection (the client's further reads and
// writes fail, once it has read the messages already on their way to it);
// connect_named_pipe then listens again.
bool disconnect_named_pipe(Handle pipe);

// The process at the other end of an instance and the account it ran as.
struct PipePeer {
  ProcessIdentity process;
  std::uint32_t user_id;
  std::uint32_t group_id;
};
using PipeClient = PipePeer;
using PipeServer = PipePeer;

// Server: who the instance's client is, as it was when it connected. False
// with kErrorPipeNotConnected (no client), kErrorBadPipe (no server instance).
bool named_pipe_client(Handle pipe, PipeClient* client);
// Client: who serves the instance the handle reached, as it was when the
// instance began to listen. A client that expects a certain server (the
// pipe of a service) asks before it writes anything: whoever serves a name
// while its own server is away reads what is written to it. False with
// kErrorBadPipe for a server's handle.
bool named_pipe_server(Handle pipe, PipeServer* server);

// Client: one free instance of the pipe, in byte read mode. kNullHandle on
// failure: kErrorFileNotFound (no instance), kErrorPipeBusy (every instance
// has a client), kErrorAccessDenied, kErrorInvalidName.
Handle open_named_pipe(const char* name, std::uint32_t access);
// Client: waits until an instance is free. False with kErrorFileNotFound at
// once when the pipe has no instance (also when the last one ends while
// waiting), kErrorSemTimeout after the time-out. Another client may take the
// free instance first: the open that follows then finds the pipe busy.
bool wait_named_pipe(const char* name, std::uint32_t timeout_ms);

// kPipeReadModeMessage or kPipeReadModeByte (kPipeWait added or not).
bool set_named_pipe_read_mode(Handle pipe, std::uint32_t mode);

// Reads the next message. In message read mode a message longer than `size`
// gives its first `size` bytes and false with kErrorMoreData; the rest comes
// with the next reads. In byte read mode the same read answers true.
// Failures: kErrorBrokenPipe (the other end is gone), kErrorPipeListening
// (no client yet), kErrorPipeNotConnected (disconnected), kErrorInvalidData
// (the peer sent what no pipe end writes).
bool read_pipe(Handle pipe, void* buffer, std::uint32_t size, std::uint32_t* bytes_read);
// Writes one message, waiting while the other end's queue is full. Fails
// with kErrorNoData when the other end is gone, kErrorInvalidParameter for a
// message above kMaxPipeMessage, kErrorAccessDenied against the direction.
bool write_pipe(Handle pipe, const void* buffer, std::uint32_t size, std::uint32_t* bytes_written);
// How long flush_pipe waits for the other end to read at most.
inline constexpr std::uint32_t kPipeFlushTimeoutMs = 1000;
// Waits until the other end has read everything written to it, or is gone,
// for kPipeFlushTimeoutMs at most, so that a peer that does not read holds no
// server's thread (what it left unread stays on its way to it, also after a
// disconnect). False with kErrorSemTimeout when messages are still unread
// then, kErrorNoData at once when the other end has ended its side of the
// connection but not gone (no pipe end does that: a raw peer, done with it),
// kErrorPipeNotConnected when this end is or was meanwhile disconnected.
bool flush_pipe(Handle pipe);

}  // namespace plat
