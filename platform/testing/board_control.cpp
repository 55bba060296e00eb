/*
 * Client side of the board control socket. Each public call builds a zeroed ControlRequest with
 * make and fills the fields its command uses (target, offset, width, value, address). It then
 * hands the request to transact, which opens a fresh Connection, writes the request header and any
 * payload, and reads back the reply header and its payload. simple, setting, fetch_bytes and
 * camera_record are thin shapes over transact for the common reply kinds: a status alone, a status
 * with one word, a run of bytes, or one fixed-size record. No state survives between calls, and
 * out-parameters are written only on kControlOk, apart from inject_frame's *filled.
 */
#include "platform/testing/board_control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/board/control/control_socket.h"

namespace plat::testing {

namespace {

using namespace plat::board;

// Owns one Unix stream socket connected to control_socket_path(). fd() stays -1 when the path is
// empty or when socket or connect fails, and transact turns that into kControlUnreachable.
class Connection {
 public:
  Connection() {
    const std::string path = control_socket_path();
    if (path.empty()) return;
    // SOCK_CLOEXEC keeps the descriptor out of any process the test execs while the connection is
    // open.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL is copied too, so sun_path ends exactly where the path does.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      // Resetting to -1 after close keeps the destructor from closing the descriptor a second time
      // and marks the connection unreachable.
      fd_ = -1;
      return;
    }
    // Applied only once connected, before any request bytes go out.
    control_set_timeouts(fd_);
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so exactly one object ever closes the descriptor.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Sends one request; on success *reply and *reply_payload hold the answer.
int transact(ControlRequest request, std::span<const std::byte> payload, ControlReply* reply,
             std::vector<std::byte>* reply_payload = nullptr) {
  // A new connection for every request carries one request and one reply, and its destructor
  // closes the socket on every return path below.
  Connection connection;
  // An oversized payload is refused before anything is sent and is reported the same way as a
  // missing server.
  if (connection.fd() < 0 || payload.size() > kControlMaxPayload) return kControlUnreachable;
  // payload_size is filled here from the span, so callers never set it; it tells the reader how
  // many payload bytes follow the header.
  request.payload_size = static_cast<std::uint32_t>(payload.size());
  // The order on the wire is request header, payload, then reply header. Any failed write or read,
  // or a reply claiming more than kControlMaxPayload bytes, becomes kControlUnreachable, and that
  // size check bounds the allocation below.
  if (!control_write_all(connection.fd(), std::as_bytes(std::span(&request, 1))) ||
      !control_write_all(connection.fd(), payload) ||
      !control_read_all(connection.fd(), std::as_writable_bytes(std::span(reply, 1))) ||
      reply->payload_size > kControlMaxPayload)
    return kControlUnreachable;
  // The reply payload is read in full even when the caller passes no reply_payload, so a call only
  // succeeds once every reply byte has arrived.
  std::vector<std::byte> received(reply->payload_size);
  if (!control_read_all(connection.fd(), received)) return kControlUnreachable;
  if (reply_payload != nullptr) *reply_payload = std::move(received);
  // The status the other end sent passes through unchanged, so callers see kControlBadRequest,
  // kControlRefused and the rest exactly as sent.
  return reply->status;
}

// For replies whose answer is the single word in reply.value. Any payload is read and dropped, and
// *value is written only on kControlOk.
int simple(ControlRequest request, std::uint32_t* value = nullptr) {
  ControlReply reply{};
  const int status = transact(request, {}, &reply);
  if (status == kControlOk && value != nullptr) *value = reply.value;
  return status;
}

// Value-initialising zeroes every field the caller leaves alone, so unused target, offset, width,
// value and address go out as 0.
ControlRequest make(ControlCommand command, int board) {
  ControlRequest request{};
  request.command = command;
  request.board = board;
  return request;
}

// Most knobs are one command with an offset (or address) and a value.
// A request whose reply payload is a run of bytes.
int fetch_bytes(const ControlRequest& request, std::vector<std::uint8_t>* bytes) {
  ControlReply reply{};
  std::vector<std::byte> payload;
  const int status = transact(request, {}, &reply, &payload);
  if (status != kControlOk) return status;
  // The received std::byte buffer is copied unchanged as uint8_t. *bytes is replaced, not appended
  // to, and stays as it was on failure.
  const auto* first = reinterpret_cast<const std::uint8_t*>(payload.data());
  bytes->assign(first, first + payload.size());
  return kControlOk;
}

// Any reply value is dropped. Commands without an address pass 0 as the offset.
int setting(ControlCommand command, int board, std::uint32_t offset, std::uint32_t value) {
  ControlRequest request = make(command, board);
  request.offset = offset;
  request.value = value;
  return simple(request);
}

BoardListing to_listing(const ControlBoardEntry& entry) {
  BoardListing listing{};
  listing.index = entry.index;
  // model is a fixed-size char array; strnlen stops at its end, so a name filling the array with
  // no NUL still gives at most sizeof entry.model characters.
  listing.model.assign(entry.model, strnlen(entry.model, sizeof entry.model));
  // present travels as an integer, and any nonzero value reads as true.
  listing.present = entry.present != 0;
  listing.location = PciLocation{entry.bus, entry.device, entry.function};
  listing.bridge = PciLocation{entry.bridge_bus, entry.bridge_device, entry.bridge_function};
  return listing;
}

}  // namespace

int board_control_list(std::vector<BoardListing>* boards) {
  ControlReply reply{};
  std::vector<std::byte> payload;
  // Board -1 addresses the host as a whole, and the reply payload is a packed array of
  // ControlBoardEntry records.
  const int status = transact(make(kControlList, -1), {}, &reply, &payload);
  if (status != kControlOk) return status;
  // *boards is cleared only after a successful reply, so on failure it keeps its old contents.
  boards->clear();
  // Only whole entries are read. If entries were 40 bytes, a 100-byte payload gives at = 0 and 40,
  // so two listings, and the 20 trailing bytes are ignored.
  for (std::size_t at = 0; at + sizeof(ControlBoardEntry) <= payload.size(); at += sizeof(ControlBoardEntry)) {
    ControlBoardEntry entry;
    // Copying into a local avoids reading a possibly misaligned record straight out of the byte
    // buffer.
    std::memcpy(&entry, payload.data() + at, sizeof entry);
    boards->push_back(to_listing(entry));
  }
  return kControlOk;
}

int board_control_config_read(int board, std::uint32_t offset, std::uint32_t width,
                              std::uint32_t* value, bool bridge) {
  ControlRequest request = make(kControlConfigRead, board);
  // target picks whose configuration space is touched: the bridge above the board's function, or
  // the function itself.
  request.target = bridge ? kControlTargetBridge : kControlTargetFunction;
  request.offset = offset;
  request.width = width;
  return simple(request, value);
}

int board_control_config_write(int board, std::uint32_t offset, std::uint32_t width,
                               std::uint32_t value, bool bridge) {
  ControlRequest request = make(kControlConfigWrite, board);
  request.target = bridge ? kControlTargetBridge : kControlTargetFunction;
  request.offset = offset;
  request.width = width;
  request.value = value;
  return simple(request);
}

int board_control_register_read(int board, std::uint32_t offset, std::uint32_t* value, int bar) {
  ControlRequest request = make(kControlRegisterRead, board);
  // The BAR number travels in target, and the header defaults it to 0.
  request.target = static_cast<std::uint32_t>(bar);
  request.offset = offset;
  return simple(request, value);
}

int board_control_register_write(int board, std::uint32_t offset, std::uint32_t value, int bar) {
  ControlRequest request = make(kControlRegisterWrite, board);
  request.target = static_cast<std::uint32_t>(bar);
  request.offset = offset;
  request.value = value;
  return simple(request);
}

int board_control_raise_status(int board, std::uint32_t status_register, std::uint32_t bits) {
  // The status register's address goes as the offset and the bits to latch go as the value.
  return setting(kControlRaiseStatus, board, status_register, bits);
}

int board_control_interrupt_asserted(int board, bool* asserted) {
  std::uint32_t level = 0;
  const int status = simple(make(kControlInterruptLevel, board), &level);
  // Any nonzero interrupt level counts as asserted; *asserted is untouched on failure.
  if (status == kControlOk) *asserted = level != 0;
  return status;
}

int board_control_set_vanished(int board, bool vanished) {
  // Same command as set_vanish_mode below: the bool goes out as value 0 or 1.
  return setting(kControlSetVanished, board, 0, vanished ? 1 : 0);
}

int board_control_set_vanish_mode(int board, plat::board::VanishMode mode) {
  // Shares kControlSetVanished with set_vanished, sending the enum's integer value where that call
  // sends 0 or 1.
  return setting(kControlSetVanished, board, 0, static_cast<std::uint32_t>(mode));
}

int board_control_eeprom_peek(int board, std::uint8_t address, plat::board::EepromImage* image) {
  ControlRequest request = make(kControlEepromPeek, board);
  // The EEPROM's 8-bit bus address goes in offset.
  request.offset = address;
  ControlReply reply{};
  std::vector<std::byte> payload;
  const int status = transact(request, {}, &reply, &payload);
  if (status != kControlOk) return status;
  // The reply must fill the image exactly. A shorter or longer payload gives kControlBadRequest
  // and leaves *image untouched.
  if (payload.size() != image->size()) return kControlBadRequest;
  std::memcpy(image->data(), payload.data(), payload.size());
  return kControlOk;
}

int board_control_eeprom_program(int board, std::uint8_t address, std::span<const std::uint8_t> bytes) {
  ControlRequest request = make(kControlEepromProgram, board);
  request.offset = address;
  ControlReply reply{};
  // The bytes go as the request payload, so more than kControlMaxPayload of them returns
  // kControlUnreachable before anything is sent.
  return transact(request, std::as_bytes(bytes), &reply);
}

int board_control_eeprom_set_fitted(int board, std::uint8_t address, bool fitted) {
  return setting(kControlEepromFitted, board, address, fitted ? 1 : 0);
}

int board_control_eeprom_set_no_acknowledge(int board, std::uint8_t address, bool on) {
  return setting(kControlEepromNoAck, board, address, on ? 1 : 0);
}

int board_control_i2c_hold_clock(int board, bool held) {
  return setting(kControlI2cHoldClock, board, 0, held ? 1 : 0);
}

int board_control_set_inputs(int board, std::uint32_t offset, std::uint32_t inputs) {
  return setting(kControlSetInputs, board, offset, inputs);
}

int board_control_peek_register(int board, std::uint32_t offset, std::uint32_t* value) {
  ControlRequest request = make(kControlPeekRegister, board);
  request.offset = offset;
  return simple(request, value);
}

int board_control_register_writes(int board, std::uint32_t offset, std::uint32_t* count) {
  ControlRequest request = make(kControlRegisterWrites, board);
  request.offset = offset;
  return simple(request, count);
}

int board_control_peek_processing(int board, std::uint32_t unit, std::uint32_t address, bool index_register,
                                  std::uint32_t* value) {
  ControlRequest request = make(kControlPeekProcessing, board);
  request.target = unit;
  request.offset = address;
  // width tells the other end which of the two to read: 1 selects the index register, 4 a memory
  // word at address.
  request.width = index_register ? 1 : 4;
  return simple(request, value);
}

int board_control_dma_write(int board, std::uint64_t bus_address, std::span<const std::byte> data) {
  ControlRequest request = make(kControlDmaWrite, board);
  // The 64-bit bus address has its own field, and the data rides as payload, bounded by
  // kControlMaxPayload.
  request.address = bus_address;
  ControlReply reply{};
  return transact(request, data, &reply);
}

int board_control_post_host_message(int board, const std::uint32_t (&words)[8]) {
  ControlReply reply{};
  // The eight words go as a 32-byte payload in host byte order.
  return transact(make(kControlPostHostMessage, board), std::as_bytes(std::span(words)), &reply);
}

int board_control_inject_frame(int board, const plat::board::ControlFrame& frame, std::uint32_t* filled) {
  ControlReply reply{};
  const int status = transact(make(kControlInjectFrame, board), std::as_bytes(std::span(&frame, 1)), &reply);
  // *filled is set from reply.value whatever status comes back.
  if (filled != nullptr) *filled = reply.value;
  return status;
}

namespace {

// A command on one camera whose answer is a record.
template <typename Record>
int camera_record(ControlCommand command, int board, std::uint32_t camera, Record* record) {
  ControlRequest request = make(command, board);
  // The camera index travels in target; board_control_activity passes 0.
  request.target = camera;
  ControlReply reply{};
  std::vector<std::byte> payload;
  const int status = transact(request, {}, &reply, &payload);
  if (status != kControlOk) return status;
  // The payload must be exactly one Record; any other size gives kControlBadRequest with *record
  // untouched. Record must be trivially copyable for the memcpy below.
  if (payload.size() != sizeof *record) return kControlBadRequest;
  std::memcpy(record, payload.data(), sizeof *record);
  return kControlOk;
}

}  // namespace

int board_control_activity(int board, plat::board::ControlBoardActivity* activity) {
  return camera_record(kControlActivity, board, 0, activity);
}

int board_control_set_camera_model(int board, std::uint32_t camera, const plat::board::ControlCameraModel& model) {
  ControlRequest request = make(kControlGrabSetCamera, board);
  request.target = camera;
  ControlReply reply{};
  // The camera model struct goes byte for byte as the payload.
  return transact(request, std::as_bytes(std::span(&model, 1)), &reply);
}

int board_control_camera_model(int board, std::uint32_t camera, plat::board::ControlCameraModel* model) {
  return camera_record(kControlGrabCamera, board, camera, model);
}

int board_control_set_pixel_clock(int board, std::uint32_t camera, bool present) {
  ControlRequest request = make(kControlGrabPixelClock, board);
  request.target = camera;
  request.value = present ? 1 : 0;
  return simple(request);
}

int board_control_external_trigger(int board, std::uint32_t camera) {
  ControlRequest request = make(kControlGrabTrigger, board);
  request.target = camera;
  return simple(request);
}

int board_control_grab_state(int board, std::uint32_t camera, plat::board::ControlGrabState* state) {
  return camera_record(kControlGrabState, board, camera, state);
}

int board_control_flash_peek(int board, std::uint32_t offset, std::uint32_t count, std::vector<std::uint8_t>* bytes) {
  ControlRequest request = make(kControlFlashPeek, board);
  request.offset = offset;
  // The byte count rides in width. The returned vector takes whatever length the reply carries.
  request.width = count;
  return fetch_bytes(request, bytes);
}

int board_control_flash_program(int board, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  ControlRequest request = make(kControlFlashProgram, board);
  request.offset = offset;
  ControlReply reply{};
  return transact(request, std::as_bytes(bytes), &reply);
}

int board_control_flash_set_scheme(int board, std::uint32_t scheme) {
  return setting(kControlFlashScheme, board, 0, scheme);
}

int board_control_flash_state(int board, std::uint32_t* state, std::vector<std::uint8_t>* protection) {
  ControlReply reply{};
  std::vector<std::byte> payload;
  // The state comes from reply.value and the protection bytes come from the payload.
  const int status = transact(make(kControlFlashState, board), {}, &reply, &payload);
  if (status != kControlOk) return status;
  *state = reply.value;
  if (protection != nullptr) {
    protection->resize(payload.size());
    // The copy is skipped for an empty payload, which leaves *protection empty. A null protection
    // skips this part altogether.
    if (!payload.empty()) std::memcpy(protection->data(), payload.data(), payload.size());
  }
  return kControlOk;
}

int board_control_flash_set_verify_failures(int board, std::uint32_t count) {
  return setting(kControlFlashVerifyFail, board, 0, count);
}

int board_control_flash_set_reload_never_returns(int board, bool on) {
  return setting(kControlFlashReloadHang, board, 0, on ? 1 : 0);
}

int board_control_flash_set_timing(int board, std::uint32_t item, std::uint32_t value) {
  ControlRequest request = make(kControlFlashTiming, board);
  request.target = item;
  request.value = value;
  return simple(request);
}

int board_control_remove(int board) { return simple(make(kControlRemove, board)); }

// The locked-buffer count belongs to the host rather than a board, so the board field goes as 0.
int board_control_locked_buffers(std::uint32_t* count) { return simple(make(kControlHostLockedBuffers, 0), count); }

int board_control_gpio_set_inputs(int board, std::uint32_t group, std::uint32_t lines) {
  ControlRequest request = make(kControlGpioInputs, board);
  // The GPIO group goes in target and the line bits go in value.
  request.target = group;
  request.value = lines;
  return simple(request);
}

int board_control_gpio_view(int board, plat::board::ControlGpioView* view) {
  ControlReply reply{};
  std::vector<std::byte> payload;
  const int status = transact(make(kControlGpioView, board), {}, &reply, &payload);
  if (status != kControlOk) return status;
  if (payload.size() != sizeof *view) return kControlBadRequest;
  std::memcpy(view, payload.data(), sizeof *view);
  return kControlOk;
}

int board_control_camera_uart_set_peer(int board, plat::board::UartPeerMode mode,
                                       std::span<const std::uint8_t> reply) {
  ControlRequest request = make(kControlCameraUartPeer, board);
  // The peer mode goes in value and any canned reply bytes go as the payload; an empty span sends
  // none. The local is named answer because reply names the parameter.
  request.value = static_cast<std::uint32_t>(mode);
  ControlReply answer{};
  return transact(request, std::as_bytes(reply), &answer);
}

int board_control_camera_uart_send(int board, std::span<const std::uint8_t> bytes) {
  ControlReply reply{};
  return transact(make(kControlCameraUartSend, board), std::as_bytes(bytes), &reply);
}

int board_control_camera_uart_heard(int board, std::vector<std::uint8_t>* bytes) {
  return fetch_bytes(make(kControlCameraUartHeard, board), bytes);
}

int board_control_uart_set_peer(int board, std::uint32_t port, plat::board::UartPeerMode mode,
                                std::span<const std::uint8_t> reply) {
  ControlRequest request = make(kControlUartPeer, board);
  request.target = port;
  request.value = static_cast<std::uint32_t>(mode);
  ControlReply answer{};
  return transact(request, std::as_bytes(reply), &answer);
}

int board_control_uart_camera_send(int board, std::uint32_t port, std::span<const std::uint8_t> bytes,
                                   bool parity_error, bool burst) {
  ControlRequest request = make(kControlUartCameraSend, board);
  request.target = port;
  // The flags share the width field: bit 0 asks for a parity error and bit 1 for one burst, so
  // both set sends 3.
  request.width = (parity_error ? 1u : 0u) | (burst ? 2u : 0u);
  ControlReply reply{};
  return transact(request, std::as_bytes(bytes), &reply);
}

int board_control_uart_view(int board, std::uint32_t port, plat::board::ControlUartView* view) {
  ControlRequest request = make(kControlUartView, board);
  request.target = port;
  ControlReply reply{};
  std::vector<std::byte> payload;
  const int status = transact(request, {}, &reply, &payload);
  if (status != kControlOk) return status;
  if (payload.size() != sizeof *view) return kControlBadRequest;
  std::memcpy(view, payload.data(), sizeof *view);
  return kControlOk;
}

int board_control_uart_heard(int board, std::uint32_t port, std::vector<std::uint8_t>* bytes) {
  ControlRequest request = make(kControlUartHeard, board);
  request.target = port;
  return fetch_bytes(request, bytes);
}

int board_control_uart_set_capabilities(int board, bool fast_clock, bool transmit_interrupt) {
  // Bit 0 is the fast clock and bit 1 the transmit interrupt; fast clock alone sends 1, and both
  // send 3.
  return setting(kControlUartCapabilities, board, 0, (fast_clock ? 1u : 0u) | (transmit_interrupt ? 2u : 0u));
}

int board_control_set_pocl_fault(int board, std::uint32_t camera, bool fault) {
  ControlRequest request = make(kControlPoclFault, board);
  request.target = camera;
  request.value = fault ? 1 : 0;
  return simple(request);
}

int board_control_set_camera_link_status(int board, std::uint32_t lines) {
  return setting(kControlCameraLinkStatus, board, 0, lines);
}

int board_control_set_binarisation_present(int board, bool present) {
  return setting(kControlBinarisationPresent, board, 0, present ? 1 : 0);
}

int board_control_lut_loads(int board, std::uint32_t* loads) { return simple(make(kControlLutLoads, board), loads); }

int board_control_lut_peek(int board, std::uint32_t address, std::uint32_t count, std::vector<std::uint8_t>* bytes) {
  ControlRequest request = make(kControlLutPeek, board);
  request.offset = address;
  // The LUT address goes in offset and the byte count in width, as in flash_peek.
  request.width = count;
  return fetch_bytes(request, bytes);
}

}  // namespace plat::testing
