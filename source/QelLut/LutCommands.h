// Lookup-table commands 13000-13032. A request carries the 36-byte header,
// the 32-byte LUT handle at 36 (a server handle for 13001 and 13002), then
// the arguments from 68; the answer is the header with the status, and the
// new handle, value or data after it where the command gives one. Every
// fixed argument, a path's terminating zero and 13028's data must lie inside
// the request, else 0x2C00n32 (n the argument's position, the handle
// counting as 1) and nothing is done. Value records are 12 bytes, a word a
// channel, whatever the LUT.
#pragma once

#include <cstdint>
#include <span>

#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelRequest.h"

inline constexpr std::uint32_t kLutFirstCommand = 13000;
inline constexpr std::uint32_t kLutLastCommand = 13032;
inline constexpr std::uint32_t kLutReadDataCommand = 13027;

// Registers the 33-entry table for 13000-13032; the registration's status.
// The instance's release frees the registration by its token.
QelStatus LutInstallCommands(HostFuncHandler** token);

class LutRequest : public QelRequest {
 public:
  explicit LutRequest(const QelMessageHeader* message) : QelRequest(message, kQelModuleLut, 0x32) {}
  std::uint32_t command() const { return word(28); }
};

// The payload bytes of a request's answer (13027's are known only after its checks).
std::uint32_t LutAnswerSize(const LutRequest& request);
// The operation of a request (any command but 13027), with the answer's
// payload of LutAnswerSize bytes, zero-filled, as `room`.
QelStatus LutOperate(const LutRequest& request, std::span<std::uint8_t> room);
