// The messages of the launcher's pipe "\\.\pipe\Keldon": a launcher-mode
// process asks its service to start a program; the service answers with the
// program's exit code or a status. Little-endian, laid out byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kKeldonPipeName = "\\\\.\\pipe\\Keldon";
inline constexpr std::uint32_t kKeldonPipeInstances = 255;
inline constexpr std::uint32_t kKeldonPipeBufferSize = 4096;

// Message types; an answer carries 0.
inline constexpr std::uint32_t kKeldonMessageLaunch = 1;
inline constexpr std::uint32_t kKeldonMessageStop = 2;

inline constexpr std::uint32_t kKeldonPathSize = 260;

// First in every message and answer. The context is the 8 bytes at 12, so
// the record packs to 4 bytes.
#pragma pack(push, 4)
struct KeldonMessageHeader {
  std::uint32_t headerSize;         // 28
  std::uint32_t messageType;        // kKeldonMessageLaunch, kKeldonMessageStop; 0 in an answer
  std::uint32_t reserved;           // 0
  std::uint64_t context;            // the sender's value, copied into the answer
  std::uint32_t sizeOrStatus;       // request: bytes of the whole request; answer: the service's result
  std::uint32_t answerPayloadSize;  // bytes the answer carries after its header
};
#pragma pack(pop)
static_assert(sizeof(KeldonMessageHeader) == 28);
static_assert(offsetof(KeldonMessageHeader, messageType) == 4);
static_assert(offsetof(KeldonMessageHeader, context) == 12);
static_assert(offsetof(KeldonMessageHeader, sizeOrStatus) == 20);
static_assert(offsetof(KeldonMessageHeader, answerPayloadSize) == 24);

// A launch request: the program and its arguments, each a zero-ended string
// within its field. A stop message is the header alone.
struct KeldonServiceRequest {
  KeldonMessageHeader header;
  std::uint32_t recordSize;  // 552
  char programPath[kKeldonPathSize];
  char arguments[kKeldonPathSize];
};
static_assert(sizeof(KeldonServiceRequest) == 552);
static_assert(offsetof(KeldonServiceRequest, recordSize) == 28);
static_assert(offsetof(KeldonServiceRequest, programPath) == 32);
static_assert(offsetof(KeldonServiceRequest, arguments) == 292);

// Every answer: the header and 28 zero bytes.
inline constexpr std::uint32_t kKeldonAnswerPayloadSize = 28;
struct KeldonServiceAnswer {
  KeldonMessageHeader header;
  std::uint8_t payload[kKeldonAnswerPayloadSize];
};
static_assert(sizeof(KeldonServiceAnswer) == 56);
