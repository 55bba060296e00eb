// Pixel-processor commands 19000-19033. A request carries the 36-byte
// header, a 32-byte handle at 36 (the server handle for 19000, 19002 and
// 19014, else a PixPro handle), then its arguments in order from 68:
//   19000 device | 19004, 19005 id | 19006 id, value of the id's size
//   19010 register, count, count 64-bit values
//   19015, 19029, 19030, 19031 six words (register or offset, count, width,
//         flags, bytes, 0), the data at 92 for the writes
//   19016 64-bit object, 64-bit context, mode, 32-byte descriptor | 19017 64-bit object
//   19018 count, entries of five words (register, value, 0, 0, 0)
//   19019 mode, input size, output size, the input at 80
//   19024 LUT handle, first FPGA LUT at 100 | 19027 path | 19028 register, count
//   19032 64-bit function, 64-bit context, event value, 32-byte descriptor
//         (the client's server handle) | 19033 64-bit function
// An argument or a count's data that passes the request's end answers
// 0x5800n32, n its position (the handle is 1). Answers: 19000 the handle,
// 19002 the count, 19004 and 19005 the id's size, 19019 the output size,
// 19028 eight bytes a register, 19029 and 19031 the block's bytes.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelApi.h"
#include "source/QelAPI/QelRequest.h"

class PixProRequest : public QelRequest {
 public:
  explicit PixProRequest(const QelMessageHeader* message) : QelRequest(message, kQelModulePixelProcessor, 0x32) {}
  std::uint32_t command() const { return word(28); }
};
