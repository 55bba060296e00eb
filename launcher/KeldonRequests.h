// The service's side of one pipe message: what a request asks, checked field
// by field, and the answer it gets. The launch itself goes through a road
// table, so that a harness can put a recorder in its place.
#pragma once

#include <cstdint>
#include <span>

#include "launcher/KeldonMessages.h"
#include "platform/win/objects/objects.h"

struct KeldonLaunchRoad {
  // Starts the program (held open as `programFile`) with its arguments and
  // waits for it: its exit code, or a failure value.
  std::int32_t (*launch)(const char* programPath, plat::Handle programFile, const char* arguments);
};

// The service's road: LaunchInUserSession.
extern const KeldonLaunchRoad kKeldonUserSessionRoad;

// Who sent the message, as the pipe tells.
struct KeldonSender {
  bool administrator;
  std::uint32_t account = 0xFFFFFFFFu;  // its user id (none: unknown)
};

// The status of one message, also stored in the answer's status word:
//   -3    fewer bytes than a header, or a launch request that is not exactly
//         552 bytes with header size 28, record size 552 and both strings
//         ended within their fields (nothing is started)
//   0     a stop message
//   -10   any other type than launch or stop
//   -6006 the program cannot be opened
//   the signature check's status (-13000 to -13009)
//   -13003 also for a program that another account than the administrators
//         may change (the file, a file beside it or a folder above it), as
//         the bytes started would not be sure to be the bytes checked
//   -3010 from a sender who is no administrator, a request to start the
//         launcher itself (its version record names it "Keldon.exe") or a
//         program with arguments that maintain the service ("-qelmaint")
//   else  what the road's launch answered.
// A refusal is logged within the sender's share of the log
// (KeldonRefusalLog.h). HandleServiceMessage takes its sender for no
// administrator.
std::int32_t HandleServiceMessage(std::uint32_t type, const void* request, std::uint32_t size,
                                  KeldonMessageHeader* answer);
std::int32_t HandleServiceMessageVia(const KeldonLaunchRoad& road, KeldonSender sender, std::uint32_t type,
                                     const void* request, std::uint32_t size, KeldonMessageHeader* answer);

// The answer to the message as it was read: header size 28, the request's
// context, the status and payload size 28, then 28 zero bytes. Answers the
// number of bytes to send (always 56).
std::uint32_t AnswerServiceMessage(const KeldonLaunchRoad& road, KeldonSender sender,
                                   std::span<const std::uint8_t> request, KeldonServiceAnswer* answer);
