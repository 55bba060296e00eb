// The client side of the launcher's pipe: one message to the service and,
// for a launch, its answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "driver/user/requests/QelHwStatus.h"
#include "launcher/KeldonMessages.h"

// How long a client waits for a free instance of a busy pipe.
inline constexpr std::uint32_t kKeldonPipeBusyWaitMs = 3000;

// The account the service runs as: the system account's (root).
inline constexpr std::uint32_t kKeldonServiceAccount = 0;

// Whether a pipe's server of that account may be the service for a client of
// `ownAccount`: the service's account, or the client's own (a service the
// client's account started itself, on a machine run by one account; nothing
// of the client's is news to it).
bool KeldonServiceAccount(std::uint32_t serverAccount, std::uint32_t ownAccount);

// Fills the message's header (header size 28, the type, the context, `size`
// and answer payload size 28) and sends it, once the pipe's server is known
// to be of the service's account (KeldonServiceAccount). For any type but a
// stop, reads the answer: its header (up to 28 bytes) goes to `answerHeader`
// and its status word to `exitCode`. 0; -2005 when no instance became free
// within kKeldonPipeBusyWaitMs; -2004 when the pipe cannot be opened or
// another account serves it (nothing is written then); -2011 when the
// exchange fails or the answer is shorter than its header.
QelHwStatus SendServiceMessage(std::uint32_t type, void* message, std::uint32_t size,
                               KeldonMessageHeader* answerHeader, std::uint64_t context, std::uint32_t* exitCode);
// The same, telling in `messageSent` whether the whole message reached the
// pipe (a failure after that may come after the service acted on it).
QelHwStatus SendServiceMessageEx(std::uint32_t type, void* message, std::uint32_t size,
                                 KeldonMessageHeader* answerHeader, std::uint64_t context, std::uint32_t* exitCode,
                                 bool* messageSent);

// The answer as it was read: its header (up to 28 bytes) to `answerHeader`
// and its status word to `exitCode`; -2011 (logged) when it is shorter than
// a header.
QelHwStatus TakeServiceAnswer(std::span<const std::uint8_t> answer, KeldonMessageHeader* answerHeader,
                              std::uint32_t* exitCode);

// A launch request for the program and its arguments, sent and answered:
// 0 with the service's result in `exitCode`, -3 when either text does not
// fit its field, or SendServiceMessage's failure, `requestSent` telling
// whether the service may have started the program.
QelHwStatus RequestLaunchFromService(const std::string& programPath, const std::string& arguments,
                                     std::uint32_t* exitCode, bool* requestSent);
