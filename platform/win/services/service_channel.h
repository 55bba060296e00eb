// The road of a control from the manager's caller to the service process: a
// local seqpacket socket in the abstract namespace, so nothing of it stays
// behind a process that dies. Its name holds a number the service process
// draws at random as it binds it, and which the service's record (in the
// kernel table, which only the machine's owner and root write) is given only
// once it is bound: no account can take the name first, as it could a name
// made of what it sees of a new process. A controller talks only to the
// service's own process, as the connection's credentials tell. One
// connection carries one request and its answer. Any account may connect
// (the channel is no file): the dispatcher takes every connection as it
// comes, serves each request as soon as it is there, lets a silent one wait
// 5 s at most and one account keep 4 silent ones at most (its oldest goes),
// so no account's idle connections hold off another's controls.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>

#include "platform/win/processes/process.h"
#include "platform/win/services/services.h"

namespace plat::service_channel {

struct ControlRequest {
  std::uint32_t size;  // sizeof(ControlRequest)
  std::uint32_t control;
};
static_assert(sizeof(ControlRequest) == 8);

struct ControlAnswer {
  std::uint32_t size;   // sizeof(ControlAnswer)
  std::uint32_t error;  // a Win32 error code; 0 when the handler ran
  ServiceStatus status;
};
static_assert(sizeof(ControlAnswer) == 36);
static_assert(offsetof(ControlAnswer, status) == 8);

// The address of the channel with that number (in the abstract namespace).
socklen_t address_of(std::uint64_t channel, sockaddr_un* address);

// The service process's listening socket (close-on-exec), bound to a number
// drawn now, or -1.
int listen_new(std::uint64_t* channel);

// Sends the control over the service process's channel and waits for the
// answer. kErrorServiceNotActive when that process does not listen there
// (none does, or another process does) or the connection breaks,
// kErrorServiceRequestTimeout when the connection or the answer does not
// come in time.
std::uint32_t send(const ProcessIdentity& service, std::uint64_t channel, std::uint32_t control,
                   std::uint32_t timeout_ms, ControlAnswer* answer);

// For the service process: takes one request from an accepted connection
// (false when it is none of ours or does not come within `timeout_ms`).
bool receive(int connection, std::uint32_t timeout_ms, ControlRequest* request);
// The user id of the connection's peer; -1 when unknown.
long peer_user(int connection);
bool answer(int connection, const ControlAnswer& answer);

}  // namespace plat::service_channel
