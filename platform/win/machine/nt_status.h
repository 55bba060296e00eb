// NT status values that the kernel side answers and the user side translates.
// Shared by the kernel host, its drivers and the device transport's client.
#pragma once

#include <cstdint>

namespace plat {

using NtStatus = std::int32_t;

// NTSTATUS values as Windows defines them: the top two bits give the severity (00 success, 01
// informational, 10 warning, 11 error), so kStatusPending and kStatusTimeout are success values.
inline constexpr NtStatus kStatusSuccess = 0x00000000;
inline constexpr NtStatus kStatusPending = 0x00000103;
inline constexpr NtStatus kStatusTimeout = 0x00000102;
// Values from 0x80000000 up are warnings: as int32 they are negative, so nt_success rejects them,
// although kStatusBufferOverflow still returns part of the data.
inline constexpr NtStatus kStatusBufferOverflow = static_cast<NtStatus>(0x80000005u);
// Values from 0xC0000000 up are errors.
inline constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001u);
inline constexpr NtStatus kStatusNotImplemented = static_cast<NtStatus>(0xC0000002u);
inline constexpr NtStatus kStatusAccessViolation = static_cast<NtStatus>(0xC0000005u);
inline constexpr NtStatus kStatusInvalidHandle = static_cast<NtStatus>(0xC0000008u);
inline constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000Du);
inline constexpr NtStatus kStatusNoSuchDevice = static_cast<NtStatus>(0xC000000Eu);
inline constexpr NtStatus kStatusInvalidDeviceRequest = static_cast<NtStatus>(0xC0000010u);
inline constexpr NtStatus kStatusNoMemory = static_cast<NtStatus>(0xC0000017u);
inline constexpr NtStatus kStatusBufferTooSmall = static_cast<NtStatus>(0xC0000023u);
inline constexpr NtStatus kStatusObjectNameNotFound = static_cast<NtStatus>(0xC0000034u);
inline constexpr NtStatus kStatusObjectNameCollision = static_cast<NtStatus>(0xC0000035u);
inline constexpr NtStatus kStatusInvalidImageFormat = static_cast<NtStatus>(0xC000007Bu);
inline constexpr NtStatus kStatusInsufficientResources = static_cast<NtStatus>(0xC000009Au);
inline constexpr NtStatus kStatusDeviceNotReady = static_cast<NtStatus>(0xC00000A3u);
inline constexpr NtStatus kStatusAdapterHardwareError = static_cast<NtStatus>(0xC00000C2u);
inline constexpr NtStatus kStatusNotSupported = static_cast<NtStatus>(0xC00000BBu);
// kStatusDeviceBusy is a warning value, not an error, but it is negative all the same and fails
// nt_success.
inline constexpr NtStatus kStatusDeviceBusy = static_cast<NtStatus>(0x80000011u);
inline constexpr NtStatus kStatusCancelled = static_cast<NtStatus>(0xC0000120u);
inline constexpr NtStatus kStatusDeviceNotConnected = static_cast<NtStatus>(0xC000009Du);
inline constexpr NtStatus kStatusDeviceRemoved = static_cast<NtStatus>(0xC00002B6u);

// Success means not negative: success and informational values pass, so kStatusPending (0x103)
// counts as success, while every warning and error fails.
inline constexpr bool nt_success(NtStatus status) { return status >= 0; }

}  // namespace plat
