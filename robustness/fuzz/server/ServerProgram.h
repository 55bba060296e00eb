// A server request fuzzer input is a program of requests to the boards'
// servers, read front to back; bytes missing at the end read as zeros and end
// the program.
//
//   request  u8 how       board how & 1 (its server "Tramond-CL_RZ6_<board + 1>")
//            u16 command  any id (the seeds and the dictionary name the served ones)
//            size         of the payload after the 36-byte header: a u16, or
//                         0xFFFF and a u32 taken modulo 1 MiB + 1
//            the payload's bytes (zeros after the program's end)
//
// Every request is one a client of another process sent (flag bit 3 set, as
// the SDK sets it on a message it takes over), in a message block of exactly
// its size: the addresses it names are that client's, never the fuzzer's.
//
// Objects the server answered can be named: after a successful request whose
// answer starts with an object's handle, that handle is kept (the last eight).
// In a payload, an aligned word kHandleToken + n becomes the n-th kept handle
// (0 the newest) and kServerToken + b the handle of board b's server, 32 bytes
// each, as far as the payload holds them.
//
// Before a request is sent, what would reach beyond the server is changed
// (SanitizeRequest): a client function it names (1003, 1005, 1010, 1012, and
// the callbacks of 4014, 16013, 19032, 21013 and the acquisition monitor's
// 1006 codes 0x8000005B and 0x8000005C, which the server calls back later) is a
// harmless function of the fuzzer when odd, an address outside any code when
// even; a file name it names (buffer, LUT and design files) that is not one of the
// fuzzer's files on its machine's drive D: becomes one, picked by the name's
// first byte (or none, when the payload cannot hold it whole); a wait (16012,
// and a serial port's read or write, 27010 and 27011) lasts at most
// kLongestWaitMs; the on-board memory rows (1006 codes 0x8000003D,
// 0x8000003E) take at most kOnboardBytes, as a count or past the offset.
// Manager control codes of fixed long cost or that write files (flash writes,
// board and FPGA loads, firmware loads and saves) are not sent.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "robustness/fuzz/requests/RequestProgram.h"

namespace server_fuzz {

using request_fuzz::ProgramReader;

inline constexpr std::uint32_t kHeaderBytes = 36;
inline constexpr std::uint32_t kHandleBytes = 32;
inline constexpr std::uint32_t kHandleToken = 0xA4A4A400;
inline constexpr std::uint32_t kServerToken = 0x5E5E5E00;
inline constexpr std::size_t kKeptHandles = 8;
inline constexpr std::size_t kBoards = 2;
inline constexpr std::size_t kMaxRequests = 64;
inline constexpr std::uint32_t kLongestWaitMs = 100;
inline constexpr std::uint32_t kOnboardBytes = 64 * 1024;
inline constexpr std::uint64_t kNotCode = 0x1000;  // never mapped, so no module's code

// The fuzzer's files, on drive D: of its machine (a folder of the machine
// directory), that file names become.
inline constexpr std::string_view kFileNames[] = {"d:image.raw", "d:image.bmp", "d:table.lut", "d:saved",
                                                  "d:missing"};

// Client functions named by manager commands, by kind: the private-code
// callback (1003), a client callback (1005), a client function (1010), an
// event function (1012).
enum FunctionKind : std::size_t { kPrivateCallback, kClientCallback, kClientFunction, kEventFunction, kFunctionKinds };
using HarmlessFunctions = std::array<std::uint64_t, kFunctionKinds>;

// A request as the program holds it.
struct ProgramRequest {
  std::uint32_t board = 0;
  std::uint32_t command = 0;
  std::vector<std::uint8_t> payload;  // after the header
};

inline ProgramRequest ReadRequest(ProgramReader& in) {
  ProgramRequest request;
  request.board = in.Read<std::uint8_t>() & 1u;
  request.command = in.Read<std::uint16_t>();
  const std::uint32_t size = in.Size();
  const std::span<const std::uint8_t> given = in.Bytes(size);
  request.payload.assign(size, 0);
  std::copy(given.begin(), given.end(), request.payload.begin());
  return request;
}

// Writes a program (the seeds).
class ProgramWriter {
 public:
  void Request(std::uint32_t board, std::uint16_t command, std::span<const std::uint8_t> payload) {
    Put(static_cast<std::uint8_t>(board & 1));
    Put(command);
    const auto size = static_cast<std::uint32_t>(payload.size());
    if (size < request_fuzz::kBigSize) {
      Put(static_cast<std::uint16_t>(size));
    } else {
      Put(request_fuzz::kBigSize);
      Put(size);
    }
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  template <typename T>
  void Put(T value) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), p, p + sizeof value);
  }
  std::vector<std::uint8_t> bytes_;
};

// Payload offsets are message offsets less the header.
inline std::uint32_t WordAt(std::span<const std::uint8_t> payload, std::size_t at) {
  std::uint32_t word = 0;
  if (at + 4 <= payload.size()) std::memcpy(&word, payload.data() + at, 4);
  return word;
}

inline void PutAt(std::span<std::uint8_t> payload, std::size_t at, const void* bytes, std::size_t count) {
  if (at >= payload.size()) return;
  std::memcpy(payload.data() + at, bytes, std::min(count, payload.size() - at));
}

// Tokens into handles: the kept ones (newest first) and the boards' servers.
inline void ResolveTokens(std::span<std::uint8_t> payload,
                          std::span<const std::array<std::uint8_t, kHandleBytes>> kept,
                          std::span<const std::array<std::uint8_t, kHandleBytes>, kBoards> servers) {
  for (std::size_t at = 0; at + 4 <= payload.size(); at += 4) {
    const std::uint32_t word = WordAt(payload, at);
    const std::uint32_t n = word & 0xFF;
    const std::array<std::uint8_t, kHandleBytes>* handle = nullptr;
    if ((word & ~0xFFu) == kHandleToken && n < kept.size()) handle = &kept[n];
    if ((word & ~0xFFu) == kServerToken && n < kBoards) handle = &servers[n];
    if (handle == nullptr) continue;
    PutAt(payload, at, handle->data(), kHandleBytes);
    at += kHandleBytes - 4;
  }
}

namespace detail {

inline constexpr std::uint32_t kControlCodeAt = 68 - kHeaderBytes;
inline constexpr std::uint32_t kRowOffsetAt = 80 - kHeaderBytes + 1;  // after the mode
inline constexpr std::uint32_t kRowSizeAt = kRowOffsetAt + 4;

struct FileField {
  std::uint32_t command;
  std::uint32_t at;
};
inline constexpr FileField kFileFields[] = {{9004, 72},  {9024, 72},  {9025, 72}, {13002, 68},
                                            {13031, 72}, {13032, 72}, {19027, 68}};

inline constexpr std::uint32_t kHeavyCodes[] = {
    0x80000010,  // FPGA load
    0x8000004B,  // FPGA file name
    0x8000005D,  // firmware load
    0x80000062,  // device parameters into the flash
    0x80000064,  // flash write
    0x80000067,  // firmware save
    0x80000070,  // board initialisation
};

inline void SanitizeFunction(std::span<std::uint8_t> payload, std::uint32_t messageOffset, std::uint64_t harmless) {
  const std::size_t at = messageOffset - kHeaderBytes;
  std::uint64_t function = 0;
  if (at + 8 > payload.size()) return;
  std::memcpy(&function, payload.data() + at, 8);
  if (function != 0) function = (function & 1) != 0 ? harmless : kNotCode;
  std::memcpy(payload.data() + at, &function, 8);
}

// True when the field holds that name, ended.
inline bool Names(std::span<const std::uint8_t> payload, std::size_t at, std::string_view name) {
  return at + name.size() < payload.size() && std::memcmp(payload.data() + at, name.data(), name.size()) == 0 &&
         payload[at + name.size()] == 0;
}

inline void SanitizeFileName(std::span<std::uint8_t> payload, std::uint32_t messageOffset) {
  const std::size_t at = messageOffset - kHeaderBytes;
  if (at >= payload.size() || payload[at] == 0) return;
  for (const std::string_view name : kFileNames)
    if (Names(payload, at, name)) return;
  const std::string_view name = kFileNames[payload[at] % std::size(kFileNames)];
  // A name the payload cannot hold whole would name a file elsewhere: none then.
  if (at + name.size() >= payload.size()) {
    payload[at] = 0;
    return;
  }
  std::memcpy(payload.data() + at, name.data(), name.size());
  payload[at + name.size()] = 0;
}

inline void FoldWord(std::span<std::uint8_t> payload, std::size_t at, std::uint32_t bound) {
  if (at + 4 > payload.size()) return;
  const std::uint32_t folded = WordAt(payload, at) % (bound + 1);
  std::memcpy(payload.data() + at, &folded, 4);
}

// The rows' size is a count of bytes, or for the address pattern (the only
// row a client of another process reaches the board with) the end of the
// range: either stays within the bound past the offset.
inline void FoldRow(std::span<std::uint8_t> payload) {
  if (kRowSizeAt + 4 > payload.size()) return;
  const std::uint32_t offset = WordAt(payload, kRowOffsetAt), size = WordAt(payload, kRowSizeAt);
  const std::uint32_t folded = size >= offset && offset <= UINT32_MAX - kOnboardBytes
                                   ? offset + (size - offset) % (kOnboardBytes + 1)
                                   : size % (kOnboardBytes + 1);
  std::memcpy(payload.data() + kRowSizeAt, &folded, 4);
}

}  // namespace detail

// False for a request that is not sent (a heavy manager control code).
inline bool SanitizeRequest(std::uint32_t command, std::span<std::uint8_t> payload,
                            const HarmlessFunctions& harmless) {
  using namespace detail;
  switch (command) {
    case 1003: SanitizeFunction(payload, 68, harmless[kPrivateCallback]); break;
    case 1005: SanitizeFunction(payload, 68, harmless[kClientCallback]); break;
    case 1010: SanitizeFunction(payload, 68, harmless[kClientFunction]); break;
    case 1012: SanitizeFunction(payload, 68, harmless[kEventFunction]); break;
    // Callbacks the server sends back later as 1005.
    case 4014:
    case 16013: SanitizeFunction(payload, 100, harmless[kClientCallback]); break;
    case 21013: SanitizeFunction(payload, 76, harmless[kClientCallback]); break;
    case 19032: SanitizeFunction(payload, 68, harmless[kEventFunction]); break;
    case 16012: FoldWord(payload, 68 - kHeaderBytes, kLongestWaitMs); break;
    case 27010:  // a serial port's read and write wait for their bytes
    case 27011: FoldWord(payload, 72 - kHeaderBytes, kLongestWaitMs); break;
    case 1006: {
      const std::uint32_t code = WordAt(payload, kControlCodeAt);
      if (std::find(std::begin(kHeavyCodes), std::end(kHeavyCodes), code) != std::end(kHeavyCodes)) return false;
      if (code == 0x8000003D || code == 0x8000003E) FoldRow(payload);
      // The acquisition monitor's callbacks, sent back later as 1012.
      if (code == 0x8000005B || code == 0x8000005C) SanitizeFunction(payload, 80 + 12, harmless[kEventFunction]);
      break;
    }
    default: break;
  }
  for (const FileField& field : kFileFields)
    if (field.command == command) SanitizeFileName(payload, field.at);
  return true;
}

}  // namespace server_fuzz
