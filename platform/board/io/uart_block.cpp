/*
 * Models two UART ports and the camera on each line in simulated time. Every register access first
 * calls send_due with the caller's now, so bytes whose departure time has passed reach the camera
 * before the register is served. transmit stamps each byte one character time after the previous
 * one. camera_hears records the byte and queues the camera's answer on the line, and fill_receive
 * moves line bytes into the receive FIFO as room allows. status_of clears the overflow and drained
 * flags it reports, and uart_block_interrupt reads those flags and the FIFOs.
 */
#include "platform/board/io/uart_block.h"

#include <algorithm>

namespace plat::board {

namespace {

// Only bits 0..15 of the control word are stored; the status bits above them are computed on each
// read.
constexpr std::uint32_t kWrittenBits = 0xFFFF;
constexpr std::uint32_t kDivisorMask = 0x1FF;
constexpr std::uint32_t kEightBits = 1u << 9;
constexpr std::uint32_t kParityBits = 0xC00;
constexpr std::uint32_t kInterruptEnables = 0xE000;

// Which port and which of its registers an offset names.
bool decode(std::uint32_t offset, std::uint32_t* port, std::uint32_t* reg) {
  for (std::uint32_t p = 0; p < kUartPorts; ++p) {
    const std::uint32_t base = p * kUartStride;
    // Any offset from a port's control register through its clock select matches, so an offset
    // between registers reaches the switch's default case.
    if (offset >= kRegUartControl + base && offset <= kRegUartClockSelect + base) {
      *port = p;
      *reg = offset - base;
      return true;
    }
  }
  return false;
}

std::uint32_t port_clock(const UartBlock& block, const UartPort& port) {
  // The fast clock needs both the board's fast clock and the port's select bit; otherwise the port
  // runs at kUartClock.
  return block.fast_clock && (port.clock_select & kUartFastClockSelect) ? kUartFastClock : kUartClock;
}

UartClock::duration character_time(const UartBlock& block, const UartPort& port) {
  // Example: eight data bits and no parity give 1 + 8 + 0 + 1 = 10 bits per character.
  const std::uint32_t bits = 1 + ((port.control & kEightBits) ? 8 : 7) + ((port.control & kParityBits) ? 1 : 0) + 1;
  const std::uint64_t divisor = (port.control & kDivisorMask) + 1;
  // bits / (clock / (16 x divisor)) seconds.
  const std::uint64_t nanoseconds = bits * 16 * divisor * 1000000000ull / port_clock(block, port);
  return std::chrono::nanoseconds(nanoseconds);
}

std::uint32_t status_of(const UartBlock& block, UartPort& port) {
  std::uint32_t value = port.control & kWrittenBits;
  if (!port.receive.empty()) value |= kUartReceiveReady;
  if (!port.receive.empty() && port.receive.front().parity_error) value |= kUartParityError;
  if (port.transmit.size() >= kUartTransmitDepth) value |= kUartTransmitFull;
  // Below half means fewer than 8 of the 16 slots are in use.
  if (port.transmit.size() < kUartTransmitDepth / 2) value |= kUartTransmitBelowHalf;
  if (port.overflow) value |= kUartOverflow;
  if (block.fast_clock) value |= kUartFastClockPresent;
  if (block.transmit_interrupt) value |= kUartTransmitInterruptPresent;
  // Both flags are cleared once reported, so each shows in one status read, and the interrupt
  // conditions they feed drop with it.
  port.overflow = false;
  port.transmit_drained = false;
  return value;
}

void fill_receive(UartPort& port) {
  // A full FIFO stops the move; the rest waits on the line for a later fill instead of being
  // dropped.
  while (!port.on_the_line.empty() && port.receive.size() < kUartReceiveDepth) {
    port.receive.push_back(port.on_the_line.front());
    port.on_the_line.pop_front();
  }
}

void camera_hears(UartBlock& block, std::uint32_t index, std::uint8_t byte) {
  UartPort& port = block.ports[index];
  port.heard.push_back(byte);
  // The rate comes from the port's settings when send_due delivers the byte, not when it was
  // written.
  port.heard_baud = uart_port_baud(block, index);
  switch (port.mode) {
    case UartPeerMode::kEcho: port.on_the_line.push_back({byte, false}); break;
    case UartPeerMode::kReply:
      if (byte == '\r' || byte == '\n')
        for (std::uint8_t b : port.reply) port.on_the_line.push_back({b, false});
      break;
    case UartPeerMode::kSilent: break;
  }
}

void send_due(UartBlock& block, std::uint32_t index, UartClock::time_point now) {
  UartPort& port = block.ports[index];
  // was_half is taken before draining, so the drained flag is set only when this call goes from 8
  // or more queued bytes to fewer than 8.
  const bool was_half = port.transmit.size() >= kUartTransmitDepth / 2;
  // transmit and departures are pushed and popped together, so their fronts always belong to the
  // same byte.
  while (!port.departures.empty() && port.departures.front() <= now) {
    const std::uint8_t byte = port.transmit.front();
    port.transmit.pop_front();
    port.departures.pop_front();
    camera_hears(block, index, byte);
  }
  if (was_half && port.transmit.size() < kUartTransmitDepth / 2) port.transmit_drained = true;
}

void transmit(UartBlock& block, UartPort& port, std::uint8_t byte, UartClock::time_point now) {
  if (port.transmit.size() >= kUartTransmitDepth) return;
  // A byte departs one character time after the previous one, or after now if the line is idle. At
  // 86400 ns per character, two bytes written at t depart at t+86.4 µs and t+172.8 µs.
  const UartClock::time_point start = port.departures.empty() ? now : std::max(now, port.departures.back());
  port.transmit.push_back(byte);
  // The character time uses the control word at write time, so a later divisor change does not
  // retime bytes already queued.
  port.departures.push_back(start + character_time(block, port));
}

}  // namespace

bool uart_block_read(UartBlock& block, std::uint32_t offset, std::uint32_t* value, UartClock::time_point now) {
  std::uint32_t index = 0, reg = 0;
  if (!decode(offset, &index, &reg)) return false;
  UartPort& port = block.ports[index];
  send_due(block, index, now);
  switch (reg) {
    case kRegUartControl: *value = status_of(block, port); break;
    case kRegUartReceive:
      *value = 0;
      if (!port.receive.empty()) {
        *value = port.receive.front().value;
        port.receive.pop_front();
      }
      break;
    case kRegUartClockSelect: *value = port.clock_select; break;
    default: *value = 0; break;  // transmit and reset registers read as 0
  }
  // Refilling after the read lets a byte waiting on the line take the slot just freed.
  fill_receive(port);
  return true;
}

bool uart_block_write(UartBlock& block, std::uint32_t offset, std::uint32_t value, UartClock::time_point now) {
  std::uint32_t index = 0, reg = 0;
  if (!decode(offset, &index, &reg)) return false;
  UartPort& port = block.ports[index];
  send_due(block, index, now);
  switch (reg) {
    case kRegUartControl: port.control = value & kWrittenBits; break;
    case kRegUartTransmit: transmit(block, port, static_cast<std::uint8_t>(value), now); break;
    case kRegUartReset:
      // Only bit 0 counts as a reset, and it touches neither FIFO.
      if (value & 1) {
        ++port.resets;
        port.overflow = false;
      }
      break;
    case kRegUartClockSelect: port.clock_select = value & kUartFastClockSelect; break;
    default: break;  // the receive register takes no writes
  }
  return true;
}

std::optional<UartClock::time_point> uart_block_advance(UartBlock& block, UartClock::time_point now) {
  std::optional<UartClock::time_point> next;
  for (std::uint32_t index = 0; index < kUartPorts; ++index) {
    UartPort& port = block.ports[index];
    send_due(block, index, now);
    fill_receive(port);
    // Answers the earliest pending departure across both ports, so the caller knows when to
    // advance next; empty when nothing is queued.
    if (!port.departures.empty() && (!next || port.departures.front() < *next)) next = port.departures.front();
  }
  return next;
}

void uart_camera_send(UartBlock& block, std::uint32_t index, const std::vector<std::uint8_t>& bytes,
                      bool parity_error, bool burst) {
  if (index >= kUartPorts) return;
  UartPort& port = block.ports[index];
  for (std::uint8_t byte : bytes) {
    // Non-burst bytes queue on the line without limit. parity_error marks every byte of the call.
    if (!burst) {
      port.on_the_line.push_back({byte, parity_error});
    } else if (port.receive.size() < kUartReceiveDepth) {
      port.receive.push_back({byte, parity_error});
    } else {
      // A burst byte that finds the FIFO full is dropped and sets overflow, which the next status
      // read reports and clears.
      port.overflow = true;
    }
  }
  fill_receive(port);
}

bool uart_block_interrupt(const UartBlock& block) {
  for (const UartPort& port : block.ports) {
    const std::uint32_t enables = port.control & kInterruptEnables;
    if ((enables & kUartReceiveEnable) && !port.receive.empty()) return true;
    if ((enables & kUartLineStatusEnable) && port.overflow) return true;
    // This needs the board's transmit interrupt as well as the enable, and a fall below half since
    // the last status read, not merely a FIFO below half.
    if ((enables & kUartTransmitEnable) && block.transmit_interrupt && port.transmit_drained) return true;
  }
  return false;
}

std::uint32_t uart_port_baud(const UartBlock& block, std::uint32_t index) {
  if (index >= kUartPorts) return 0;
  const UartPort& port = block.ports[index];
  // Example: divisor field 26 at 50 MHz gives 50000000 / (16 x 27) = 115740.
  return port_clock(block, port) / (16 * ((port.control & kDivisorMask) + 1));
}

}  // namespace plat::board
