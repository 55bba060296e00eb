// Where the request a thread serves came from. A request that reached this
// process from another one names memory of that process: its addresses are
// never followed here. The dispatch marks the origin for the time its handler
// runs (on the handler's own thread, also while the handler has released the
// API lock); code that follows an address a request named asks first.
#pragma once

#include "platform/win/processes/process.h"
#include "source/QelHost/QelHost.h"

// True when the message was taken over from another process (the SDK marks
// every such message, whatever its sender wrote).
inline bool QelMessageFromOtherProcess(const QelMessageHeader* message) {
  return message != nullptr && (message->flags & kQelMsgFromOtherProcess) != 0;
}

// False while this thread serves a request of another process; true outside
// any request (a call of this process's own) and for this process's requests.
bool QelRequestAddressesAreOurs();

// The client whose request this thread serves: the process that waits for
// its answer (the SDK names it), this process outside any request and for its
// own requests. A request of another process whose client the SDK cannot name
// (its waiter is gone) is served for a client that never lives
// (kQelUnnamedClient): it reaches nothing, and what it makes is given back.
plat::ProcessIdentity QelRequestClient();
inline constexpr plat::ProcessIdentity kQelUnnamedClient{-1, 0, 0};

// Whether two identities name one process.
inline bool QelSameProcess(const plat::ProcessIdentity& a, const plat::ProcessIdentity& b) {
  return a.pid == b.pid && a.start_time == b.start_time;
}

// The client a request is served for (as QelRequestClient() names it once
// its handler runs).
plat::ProcessIdentity QelClientOfRequest(const QelMessageHeader* request);

// True while this thread serves the request of a client of another process.
bool QelRequestFromClient();
// Whether the request this thread serves may reach what `owner` made or
// opened here: a client's request reaches its own objects only; this
// process's own requests and threads reach every client's (they serve them).
bool QelRequestReaches(const plat::ProcessIdentity& owner);

// Marks the request a handler serves for its scope; scopes nest (a request
// this thread dispatches while it serves another is made for the same client).
class QelRequestOriginScope {
 public:
  explicit QelRequestOriginScope(const QelMessageHeader* request);
  // The same marks for a thread that serves a request apart.
  QelRequestOriginScope(bool fromOtherProcess, const plat::ProcessIdentity& client);
  ~QelRequestOriginScope();
  QelRequestOriginScope(const QelRequestOriginScope&) = delete;
  QelRequestOriginScope& operator=(const QelRequestOriginScope&) = delete;

 private:
  bool previous_;
  plat::ProcessIdentity previousClient_;
};
