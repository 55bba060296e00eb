// The high-speed link's exports: management bus, PHY status and the serial
// channel go to driver section 9; the core timing is plain FPGA registers.
#include <array>

#include "driver/user/library/Pardow.h"
#include "driver/user/requests/YatDeviceIoControl.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

// The pixel size register takes (bitsPerPixel - 8) / 2, so 8, 10 and 12 bits write 0, 1 and 2.
constexpr std::uint32_t kPixelSizeRegister = 3272;
// Each lane register packs three 9-bit lane words, word n at bit 9*n, so three registers hold nine
// words, of which at most six are lanes.
constexpr std::array<std::uint32_t, 3> kLaneRegisters = {3276, 3280, 3284};
constexpr std::uint32_t kMaxLanes = 6;
constexpr std::uint32_t kLaneWordMask = 0x1FF;
constexpr std::uint32_t kLaneWordBits = 9;

// Every line is logged at error level and starts with kPardowLabel as its first %s, ahead of the
// caller's arguments.
void Log(const char* format, auto... arguments) {
  LogPutLog(kQelLogError, __FILE__, __LINE__, format, kPardowLabel, arguments...);
}

// Logs the board and the export's name and answers QELHW_ERROR_ARG_INVALID without sending a
// request.
QelHwStatus Invalid(const char* name, std::uint32_t board) {
  Log("%s, Board %d, %s ARGUMENT INVALID", static_cast<int>(board), name);
  return QELHW_ERROR_ARG_INVALID;
}

// When delivered is false, status is QELHW_ERROR_DRIVER_ACCESS; otherwise it is the driver's own
// status word.
struct Answer {
  bool delivered;
  QelHwStatus status;
};

// Sends with the status word preset; a failed or empty request is logged
// as "<name> Failed" and not delivered.
template <class In, class Out>
Answer Send(const char* name, std::uint32_t board, std::uint32_t code, In* in, Out* out) {
  out->status.status = YAT_IOC_STATUS_PRESET;
  std::uint32_t bytes = 0;
  // The driver is told sizeof(In) and sizeof(Out), so the chosen Out type decides how large a
  // reply is asked for.
  const int sent = YatDeviceIoControl(board, code, in, sizeof(In), out, sizeof(Out), &bytes, nullptr,
                                      YAT_IOC_STAMP_BOARD);
  // The request counts as delivered only when both the call result and the returned byte count are
  // non-zero.
  if (sent != 0 && bytes != 0) return {true, out->status.status};
  Log("%s: %s Failed %x %x", name, static_cast<unsigned>(sent), bytes);
  return {false, QELHW_ERROR_DRIVER_ACCESS};
}

// A non-zero driver status is logged with the register and becomes 0xC0000000.
QelHwStatus Translate(const char* name, std::uint32_t reg, QelHwStatus status) {
  // Only QELHW_OK passes through unchanged; any other driver status survives only in the log line.
  if (status == QELHW_OK) return QELHW_OK;
  Log("%s: %s(%08X) status %s ,%8x", name, reg, "ERROR", static_cast<unsigned>(status));
  return QELHW_ERROR_DRIVER_STATUS;
}

// This output is used by requests that answer only a status, so the driver is given the smaller
// output size.
struct StatusOnly {
  YatIocStatus status;
};

// With returned non-null, the value reply is asked for and its value is copied to *returned
// whenever it is delivered, even under a non-zero driver status. With returned null, only a status
// is asked for. The port is logged where other requests log a register.
QelHwStatus SerialRequest(const char* name, const char* logName, std::uint32_t code, std::uint32_t board,
                          std::uint32_t port, std::uint32_t count, std::uint64_t buffer, std::uint32_t* returned) {
  YatLinkSerialIn in{{}, port, count, buffer};
  YatLinkValueOut out{};
  Answer answer{};
  if (returned != nullptr) {
    answer = Send(name, board, code, &in, &out);
    if (answer.delivered) *returned = out.value;
  } else {
    StatusOnly small{};
    answer = Send(name, board, code, &in, &small);
  }
  if (!answer.delivered) return answer.status;
  return Translate(logName, port, answer.status);
}

// Carries the buffer address as a 64-bit request field whatever the pointer width.
std::uint64_t Address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

}  // namespace

PARDOW_API QelHwStatus Yat_MDIO_Read(std::uint32_t board, std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                                     std::uint16_t* value) {
  if (board >= YAT_MAX_BOARD || value == nullptr) return Invalid("Yat_MDIO_Read", board);
  YatMdioReadIn in{{}, phy, device, reg};
  YatMdioOut out{};
  const Answer answer = Send("Yat_MDIO_Read", board, YAT_IOCTRL_MDIO_READ, &in, &out);
  if (!answer.delivered) return answer.status;
  *value = out.value;
  // *value is already written when a non-zero driver status turns into QELHW_ERROR_DRIVER_STATUS.
  return Translate("Yat_MDIO_Read", reg, answer.status);
}

PARDOW_API QelHwStatus Yat_MDIO_Write(std::uint32_t board, std::uint8_t phy, std::uint8_t device, std::uint16_t reg,
                                      std::uint16_t value) {
  // Writes accept only phys 0 to 3.
  if (board >= YAT_MAX_BOARD || phy >= 4) return Invalid("Yat_MDIO_Write", board);
  YatMdioIn in{{}, phy, device, reg, value};
  StatusOnly out{};
  const Answer answer = Send("Yat_MDIO_Write", board, YAT_IOCTRL_MDIO_WRITE, &in, &out);
  if (!answer.delivered) return answer.status;
  return Translate("Yat_MDIO_Write", reg, answer.status);
}

PARDOW_API QelHwStatus Yat_MDIO_Phys_Status(std::uint32_t board, std::uint32_t phy, std::uint32_t item,
                                            std::uint32_t* value) {
  if (board >= YAT_MAX_BOARD) return Invalid("Yat_MDIO_Phys_Status", board);
  // Item 0 and a null value are rejected with a log line of their own.
  if (item == 0 || value == nullptr) {
    Log("%s, Board %d, Yat_MDIO_Phys_Status ARGUMENT NULL", static_cast<int>(board));
    return QELHW_ERROR_ARG_INVALID;
  }
  YatLinkPairIn in{{}, phy, item};
  YatLinkValueOut out{};
  out.status.status = YAT_IOC_STATUS_PRESET;
  std::uint32_t bytes = 0;
  // The request is sent here directly rather than through Send, so the failure log carries the
  // board.
  const int sent = YatDeviceIoControl(board, YAT_IOCTRL_MDIO_PHY_STATUS, &in, sizeof in, &out, sizeof out, &bytes,
                                      nullptr, YAT_IOC_STAMP_BOARD);
  if (sent == 0 || bytes == 0) {
    Log("%s, Board %d, Yat_MDIO_Phys_Status Failed retval=%x bytes=%x ", static_cast<int>(board),
        static_cast<unsigned>(sent), bytes);
    return QELHW_ERROR_DRIVER_ACCESS;
  }
  *value = out.value;
  // A non-zero driver status is logged but returned unchanged, not translated, and *value is set
  // either way.
  if (out.status.status != QELHW_OK)
    Log("%s, Board %d, Yat_MDIO_Phys_Status(%2X) status %x", static_cast<int>(board), item,
        static_cast<unsigned>(out.status.status));
  return out.status.status;
}

// No argument is admitted, so neither request is ever sent.
PARDOW_API QelHwStatus Yat_Man_Reset_HighSpeed_Phy(std::uint32_t board, std::uint32_t, std::uint32_t) {
  return Invalid("Yat_Man_Reset_HighSpeed_Phy", board);
}

PARDOW_API QelHwStatus Yat_Fpga_FE_SetLanes(std::uint32_t board, std::uint32_t lanes, std::uint32_t) {
  // Every call is rejected; for an in-range board, the requested lane count is logged as well.
  if (board >= YAT_MAX_BOARD) return Invalid("Yat_Fpga_FE_SetLanes", board);
  Log("%s, Board %d, Yat_Fpga_FE_SetLanes(%d) ARGUMENT INVALID", static_cast<int>(board), static_cast<int>(lanes));
  return QELHW_ERROR_ARG_INVALID;
}

PARDOW_API QelHwStatus Yat_Fpga_FE_Set_HS_Core(std::uint32_t board, std::uint32_t fpga, std::uint32_t bitsPerPixel,
                                               std::uint32_t lineLength, std::uint32_t lanes, std::uint32_t taps) {
  // Only the low 8 bits of lanes count, so 0x102 means 2 lanes.
  const std::int64_t L = lanes & 0xFF;
  const bool bitsValid = bitsPerPixel == 8 || bitsPerPixel == 10 || bitsPerPixel == 12;
  // Accepts 1 to 6 lanes, taps of 1, 2 or 4, and 8, 10 or 12 bits per pixel.
  if (board >= YAT_MAX_BOARD || L == 0 || L > kMaxLanes || (taps != 1 && taps != 2 && taps != 4) || !bitsValid)
    return Invalid("Yat_Fpga_FE_Set_HS_Core", board);
  QelHwStatus status = Yat_FPGA_WriteDataReg(board, fpga, kPixelSizeRegister, (bitsPerPixel - 8) / 2);
  // b is 1 for 8-bit pixels and 2 for 10- and 12-bit pixels.
  const std::int64_t b = bitsPerPixel == 8 ? 1 : 2;
  const std::int64_t N = lineLength, T = taps;
  // Rounds N*T up to whole units of 32*L; span is that rounded length.
  const std::int64_t words = (N * T + 32 * L - 1) / (32 * L);
  const std::int64_t span = words * 32 * L;
  std::int64_t main = span * b / (16 * L * T);
  // With N=1000, T=2, L=2 and 8 bits: words=32, span=2048, main=2048/64=32,
  // last=32-(1024-1000)/16=31. After subtracting 2, the lanes get 30 and 29.
  std::int64_t last = main - (main * 16 * L - N * b) / 16;
  main -= 2;
  last -= 2;
  std::array<std::uint32_t, kMaxLanes + 3> laneWords{};
  // Every lane but the last gets main. Words beyond L stay 0, so all three registers are written
  // on every call.
  for (std::int64_t i = 0; i < L; ++i)
    laneWords[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i == L - 1 ? last : main) & kLaneWordMask;
  for (std::size_t r = 0; r < kLaneRegisters.size(); ++r) {
    // In the example above, 3276 receives 30 | 29<<9 = 14878, and 3280 and 3284 receive 0.
    const std::uint32_t packed = laneWords[3 * r] | laneWords[3 * r + 1] << kLaneWordBits |
                                 laneWords[3 * r + 2] << (2 * kLaneWordBits);
    status = Yat_FPGA_WriteDataReg(board, fpga, kLaneRegisters[r], packed);
  }
  // Each write replaces status, so the result, including the pixel size write's, reflects only the
  // third lane register; the log names register 3284.
  return Translate("Yat_Fpga_FE_Set_HS_Core", kLaneRegisters.back(), status);
}

PARDOW_API QelHwStatus Yat_CLHS_Serial_Write_Port(std::uint32_t board, std::uint32_t port, std::uint32_t count,
                                                  const void* buffer) {
  // Only port 0 is accepted, with a non-zero count and a non-null buffer. A rejection is logged
  // under the request code's name.
  if (board >= YAT_MAX_BOARD || port != 0 || count == 0 || buffer == nullptr)
    return Invalid("YAT_IOCTRL_CLHS_SERIAL_WRITE_PORT", board);
  return SerialRequest("YAT_IOCTRL_CLHS_SERIAL_WRITE_PORT", "YAT_IOCTRL_CLHS_SERIAL_WRITE_PORT",
                       YAT_IOCTRL_CLHS_SERIAL_WRITE_PORT, board, port, count, Address(buffer), nullptr);
}

PARDOW_API QelHwStatus Yat_CLHS_Serial_Read_Port(std::uint32_t board, std::uint32_t port, std::uint32_t* count,
                                                 void* buffer) {
  // *count gives the number of bytes asked for and, once the request is delivered, is replaced
  // with the driver's returned value.
  if (board >= YAT_MAX_BOARD || port != 0 || count == nullptr || *count == 0 || buffer == nullptr)
    return Invalid("Yat_CLHS_Serial_Read_Port", board);
  return SerialRequest("Yat_CLHS_Serial_Read_Port", "Yat_CLHS_Serial_Read_Port", YAT_IOCTRL_CLHS_SERIAL_READ_PORT,
                       board, port, *count, Address(buffer), count);
}

PARDOW_API QelHwStatus Yat_CLHS_Serial_Connect_Port(std::uint32_t board, std::uint32_t port) {
  if (board >= YAT_MAX_BOARD || port != 0) return Invalid("Yat_CLHS_Serial_Connect_Port", board);
  // Connect and disconnect carry no count or buffer and ask only for a status.
  return SerialRequest("Yat_CLHS_Serial_Connect_Port", "Yat_CLHS_Serial_Connect_Port",
                       YAT_IOCTRL_CLHS_SERIAL_CONNECT_PORT, board, port, 0, 0, nullptr);
}

PARDOW_API QelHwStatus Yat_CLHS_Serial_Disconnect_Port(std::uint32_t board, std::uint32_t port) {
  if (board >= YAT_MAX_BOARD || port != 0) return Invalid("Yat_CLHS_Serial_Disconnect_Port", board);
  return SerialRequest("Yat_CLHS_Serial_Disconnect_Port", "Yat_CLHS_Serial_Disconnect_Port",
                       YAT_IOCTRL_CLHS_SERIAL_DISCONNECT_PORT, board, port, 0, 0, nullptr);
}
