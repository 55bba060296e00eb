/*
 * Models the camera UART's three registers and the camera at the far end of the line. A write to
 * the transmit register goes straight to camera_hears. It records the byte and, by the peer mode,
 * echoes it, answers a line end with the reply, or stays silent. Whatever the camera sends passes
 * through camera_uart_camera_send into the bounded receive deque, which receive-register reads
 * drain oldest first. The register functions take no lock; the board_ wrappers hold the board's
 * lock around the same state.
 */
#include "platform/board/io/camera_uart.h"

#include <mutex>

#include "platform/board/pci/board_state.h"

namespace plat::board {

namespace {

bool ends_a_command(std::uint8_t byte) { return byte == '\r' || byte == '\n'; }

void camera_hears(CameraUart& uart, std::uint8_t byte) {
  uart.heard.push_back(byte);
  switch (uart.mode) {
    // An echo goes through camera_uart_camera_send, so it is dropped like any other byte once the
    // receive FIFO is full.
    case UartPeerMode::kEcho: camera_uart_camera_send(uart, {byte}); break;
    case UartPeerMode::kReply:
      // The whole reply is queued once per terminator, so a carriage return followed by a line
      // feed sends it twice.
      if (ends_a_command(byte)) camera_uart_camera_send(uart, uart.reply);
      break;
    case UartPeerMode::kSilent: break;
  }
}

}  // namespace

bool camera_uart_read(CameraUart& uart, std::uint32_t offset, std::uint32_t* value) {
  switch (offset) {
    case kRegCameraUartDivisor: *value = uart.divisor; return true;
    case kRegCameraUartTransmit: *value = 0; return true;
    case kRegCameraUartReceive:
      *value = 0;
      // Bit 8 tells a received byte from an empty FIFO: a received 0x00 reads 0x100, while nothing
      // received reads 0.
      if (!uart.receive.empty()) {
        *value = kCameraUartByteValid | uart.receive.front();
        uart.receive.pop_front();
      }
      return true;
    default: return false;
  }
}

bool camera_uart_write(CameraUart& uart, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    // Only bits 0..8 are kept: writing 0x1234 stores 0x34.
    case kRegCameraUartDivisor: uart.divisor = value & kCameraUartDivisorBits; return true;
    case kRegCameraUartTransmit: camera_hears(uart, static_cast<std::uint8_t>(value)); return true;
    case kRegCameraUartReceive: return true;
    default: return false;
  }
}

void camera_uart_camera_send(CameraUart& uart, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t byte : bytes)
    if (uart.receive.size() < kCameraUartReceiveDepth) uart.receive.push_back(byte);
}

bool board_camera_uart_set_peer(Board* board, std::uint32_t mode, const std::vector<std::uint8_t>& reply) {
  // The check runs before the lock is taken, and a refused mode leaves both the mode and the reply
  // as they were.
  if (mode > static_cast<std::uint32_t>(UartPeerMode::kSilent)) return false;
  std::lock_guard guard(board->lock);
  board->camera_uart.mode = static_cast<UartPeerMode>(mode);
  board->camera_uart.reply = reply;
  return true;
}

void board_camera_uart_send(Board* board, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard guard(board->lock);
  camera_uart_camera_send(board->camera_uart, bytes);
}

std::vector<std::uint8_t> board_camera_uart_heard(Board* board) {
  std::lock_guard guard(board->lock);
  return board->camera_uart.heard;
}

}  // namespace plat::board
