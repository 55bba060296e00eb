/*
 * Models a 256-byte two-wire EEPROM as a bit-level state machine that the bus drives. Start, stop
 * and clock-edge events move it through EepromPhase, sampling the data line on rising edges and
 * changing its own output (drives_low) only on falling ones. Received data bytes collect in page
 * and page_filled and reach memory only at a stop, which also rewrites the file and sets
 * busy_until. eeprom_open must run first to set the address and load or seed the contents;
 * eeprom_replace rewrites them outside the bus.
 */
#include "platform/board/i2c/eeprom_device.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/board/pci/board_log.h"
#include "platform/win/machine/fresh_file.h"

namespace plat::board {

namespace {

bool load_file(const std::string& file, EepromImage& image) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file of any other length, shorter or longer, is rejected, so the caller falls back to the
  // initial image.
  if (bytes.size() != kEepromBytes) return false;
  std::copy(bytes.begin(), bytes.end(), image.begin());
  return true;
}

// Written whole into a fresh file and renamed (fresh_file.h), so a host
// killed in the middle never leaves a torn image behind.
void save_file(const EepromDevice& device) {
  if (device.file.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(device.file).parent_path(), error);
  // Views the memory as characters without copying; all 256 bytes are written each time.
  const std::string_view image(reinterpret_cast<const char*>(device.memory.data()), kEepromBytes);
  if (plat::replace_file_contents(device.file, 0644, image) != 0)
    board_log(kBoardLogError, "EEPROM image could not be replaced: " + device.file);
}

// A default busy_until is the clock's epoch and already past, so a device that never wrote is
// never busy.
bool busy(const EepromDevice& device) { return std::chrono::steady_clock::now() < device.busy_until; }

bool answers(const EepromDevice& device) { return device.present && !device.no_acknowledge && !busy(device); }

void begin_byte(EepromDevice& device) {
  device.shift = 0;
  device.bits = 0;
  device.ack_slot = false;
}

// Puts the next bit of the byte being sent on the line.
void drive_next_bit(EepromDevice& device) {
  // bits counts the bits already sent, so bits 0 selects bit 7 and the byte goes out most
  // significant first. A 0 bit pulls the line low and a 1 releases it: for shift 0xA5 the first
  // bit is 1, released.
  device.drives_low = ((device.shift >> (7 - device.bits)) & 1) == 0;
  ++device.bits;
}

void start_transmit(EepromDevice& device) {
  device.phase = EepromPhase::kTransmit;
  begin_byte(device);
  device.shift = device.memory[device.word_address];
  drive_next_bit(device);
}

void take_received_byte(EepromDevice& device) {
  if (!device.have_word_address) {
    device.word_address = device.shift;
    device.have_word_address = true;
    return;
  }
  // The first buffered byte of a transfer records where the write began, for the log line.
  if (device.page_filled.none()) device.write_start = device.word_address;
  device.page[device.word_address] = device.shift;
  device.page_filled.set(device.word_address);
  // Wraps inside the 8-byte page. From 0x17 the page start is 0x10 and (0x17 + 1) & 7 is 0, so the
  // next byte goes to 0x10, not 0x18. From 0xFF it goes to 0xF8.
  const std::uint8_t page_start = device.word_address & ~std::uint8_t{kEepromPageBytes - 1};
  device.word_address = page_start | ((device.word_address + 1) & (kEepromPageBytes - 1));
}

void commit_page(EepromDevice& device) {
  if (device.page_filled.none()) return;
  // Only positions written in this transfer change; a position written twice after a wrap keeps
  // its last byte.
  for (std::size_t i = 0; i < kEepromBytes; ++i)
    if (device.page_filled.test(i)) device.memory[i] = device.page[i];
  char text[96];
  std::snprintf(text, sizeof text, "board %d: EEPROM 0x%02X wrote %zu bytes at 0x%02X", device.board_index,
                device.address, device.page_filled.count(), device.write_start);
  board_log(kBoardLogInfo, text);
  device.page_filled.reset();
  // The file is written before the deadline is set: the write cycle only withholds acknowledges,
  // and the bytes are already in memory.
  save_file(device);
  device.busy_until = std::chrono::steady_clock::now() + device.write_cycle;
}

// The ninth clock of a received byte has ended: release the line and go on.
void end_receive_ack(EepromDevice& device) {
  device.drives_low = false;
  const bool address_byte = device.phase == EepromPhase::kAddress;
  begin_byte(device);
  // After a read's address byte the device starts sending on this same falling edge; after any
  // other byte it goes on receiving.
  if (address_byte && device.read_request) {
    start_transmit(device);
  } else {
    device.phase = EepromPhase::kReceive;
  }
}

void receive_fall(EepromDevice& device) {
  if (device.ack_slot) {
    end_receive_ack(device);
    return;
  }
  // Falls between data bits do nothing; the ninth-clock work begins on the fall after the eighth
  // bit was sampled.
  if (device.bits < 8) return;
  if (device.phase == EepromPhase::kAddress) {
    // The read flag is masked off, so 0xA1 matches a device at 0xA0. A device that is busy, absent
    // or set to no-acknowledge, or one at another address, drops out until the next start or stop.
    if ((device.shift & 0xFE) != device.address || !answers(device)) {
      device.phase = EepromPhase::kIgnore;
      return;
    }
    device.read_request = (device.shift & 1) != 0;
    ++device.accesses;
    // A write must send a new word address first, while a read keeps the current one, so a read
    // goes on where the last access left off.
    if (!device.read_request) device.have_word_address = false;
  } else {
    take_received_byte(device);
  }
  device.ack_slot = true;
  // Pulling low while the clock is low makes the acknowledge stable through the ninth clock's high
  // phase; end_receive_ack releases it on that clock's fall.
  device.drives_low = true;
}

void transmit_fall(EepromDevice& device) {
  if (device.ack_slot) {
    // master_acknowledged was sampled on the ninth clock's rise; a high line there (no
    // acknowledge) ends the read and frees the data line.
    if (!device.master_acknowledged) {
      device.phase = EepromPhase::kIgnore;
      device.drives_low = false;
      return;
    }
    start_transmit(device);
    return;
  }
  if (device.bits < 8) {
    drive_next_bit(device);
    return;
  }
  // All eight bits are out: the line is the master's for its acknowledge.
  device.drives_low = false;
  device.ack_slot = true;
  // The uint8_t cast wraps 0xFF to 0x00; the next start_transmit reads from the advanced address.
  device.word_address = static_cast<std::uint8_t>(device.word_address + 1);
}

}  // namespace

void eeprom_open(EepromDevice& device, std::uint8_t address, const EepromImage& initial, const std::string& file,
                 int board_index) {
  // Resets every bus and fault field, including present and no_acknowledge, to its default.
  device = EepromDevice{};
  device.address = address;
  device.board_index = board_index;
  device.file = file;
  // Contents loaded from the file take precedence over initial, and the file is not rewritten.
  if (!file.empty() && load_file(file, device.memory)) return;
  device.memory = initial;
  save_file(device);
}

void eeprom_on_start(EepromDevice& device) {
  device.page_filled.reset();  // a write not closed by a stop is not performed
  device.phase = EepromPhase::kAddress;
  device.drives_low = false;
  begin_byte(device);
}

void eeprom_on_stop(EepromDevice& device) {
  // Only a stop after data bytes of a write commits. A stop after just the word address commits
  // nothing and starts no write cycle, which lets a master set the address for a following read.
  if (device.phase == EepromPhase::kReceive) commit_page(device);
  device.page_filled.reset();
  device.phase = EepromPhase::kIdle;
  device.drives_low = false;
  begin_byte(device);
}

void eeprom_on_clock_rise(EepromDevice& device, bool data_level) {
  switch (device.phase) {
    case EepromPhase::kAddress:
    case EepromPhase::kReceive:
      if (!device.ack_slot && device.bits < 8) {
        // Eight rising edges fill the byte, most significant bit first; edges during the
        // acknowledge slot are not shifted in.
        device.shift = static_cast<std::uint8_t>(device.shift << 1 | (data_level ? 1 : 0));
        ++device.bits;
      }
      break;
    case EepromPhase::kTransmit:
      // Outside the acknowledge slot the device drives the data itself, so the sampled level is of
      // no interest.
      if (device.ack_slot) device.master_acknowledged = !data_level;
      break;
    default: break;
  }
}

void eeprom_on_clock_fall(EepromDevice& device) {
  switch (device.phase) {
    case EepromPhase::kAddress:
    case EepromPhase::kReceive: receive_fall(device); break;
    case EepromPhase::kTransmit: transmit_fall(device); break;
    default: break;
  }
}

void eeprom_replace(EepromDevice& device, std::span<const std::uint8_t> bytes) {
  device.memory.fill(0xFF);
  // Input longer than 256 bytes is cut off, and shorter input leaves the rest 0xFF. The bus state
  // is untouched, so a read already in progress goes on with the new bytes.
  std::copy_n(bytes.begin(), std::min(bytes.size(), kEepromBytes), device.memory.begin());
  save_file(device);
}

}  // namespace plat::board
