// A status of the SDK in words, for a person who runs a sample: the module
// that answered and what its error kind means, beside the number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sdk_requests {

inline const char* StatusModuleName(std::uint32_t status) {
  switch (status & 0xFFC00000u) {
    case 0x00400000: return "acquisition";
    case 0x00800000: return "buffer";
    case 0x01000000: return "camera parameters";
    case 0x02C00000: return "LUT";
    case 0x03000000: return "manager";
    case 0x04400000: return "video input parameters";
    case 0x04C00000: return "transfer";
    case 0x05800000: return "pixel processor";
    case 0x06400000: return "general I/O";
    case 0x07800000: return "serial";
    default: return "server";
  }
}

// The kinds the SDK's modules answer with, in words; null for a kind not listed.
inline const char* StatusKindName(std::uint32_t status) {
  if ((status & 0xFFC00000u) == 0x00800000) {  // the buffer module's file statuses
    switch (status & 0xFF) {
      case 0x3C: return "the file cannot be created";
      case 0x3D: return "the file cannot be opened";
      case 0x3E: return "the file cannot be read";
      case 0x3F: return "the file cannot be written";
    }
  }
  switch (status & 0xFF) {
    case 0x01: return "bad handle";
    case 0x1E: return "capability not known";
    case 0x1F: return "no such group";
    case 0x28: return "unknown parameter";
    case 0x29: return "parameter not available now";
    case 0x2A: case 0x2B: case 0x33: return "value out of range";
    case 0x2C: return "read-only parameter";
    case 0x2D: return "conflicting settings";
    case 0x32: return "bad pointer or value";
    case 0x34: return "no such unit";
    case 0x35: return "bad size";
    case 0x36: return "null pointer";
    case 0x46: return "not supported";
    case 0x47: return "out of memory";
    case 0x49: return "hardware error";
    case 0x4B: return "device not open";
    case 0x4D: case 0x4E: return "combination not supported";
    case 0x4F: return "already taken";
    case 0x50: return "incompatible destination";
    case 0x54: return "not allowed while connected";
    case 0x56: return "general failure";
    case 0x57: return "busy";
    case 0x58: return "not connected";
    case 0x62: return "timed out";
    default: return nullptr;
  }
}

// "0x80003c (buffer: the file cannot be created)"; 0 reads "0x0 (success)"; a
// kind without words reads by its number, "0x4c000ff (transfer: error kind 0xff)".
inline std::string StatusText(std::uint32_t status) {
  char text[160];
  const char* kind = StatusKindName(status);
  if (status == 0)
    std::snprintf(text, sizeof text, "0x0 (success)");
  else if (status == 0xFFFFFFFFu)
    std::snprintf(text, sizeof text, "0xffffffff (no answer from the server)");
  else if (kind == nullptr)
    std::snprintf(text, sizeof text, "0x%x (%s: error kind 0x%02x)", status, StatusModuleName(status), status & 0xFF);
  else
    std::snprintf(text, sizeof text, "0x%x (%s: %s)", status, StatusModuleName(status), kind);
  return text;
}

}  // namespace sdk_requests
