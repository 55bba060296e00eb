// The pixel processor's events: one callback per device, kept in the shared
// section with the process that registered it, the process's class-4 event
// thread, and the dispatch of one class-4 message.
//
// A class-4 message: word 4 (offset 16) the event value, word 6 (offset 24)
// the device, byte 28 the board in its high nibble. A message naming board
// 16 or more, device 2 or more, a device without callback or one whose
// callback another process registered is dropped.
#pragma once

#include <cstdint>

#include "source/QelPixP/PixProRecords.h"

// Board slots 19 and 20.
QelStatus YatPixProRegisterCallback(std::uint32_t board, std::uint32_t device, const PixProCallback& callback);
QelStatus YatPixProUnregisterCallback(std::uint32_t board, std::uint32_t device, std::uint64_t function);

// Clears the callbacks of devices whose registering process has ended or is
// this one, unrouting this process's (a device's release, a dead owner's reclaim).
void PixProDropCallback(std::uint32_t board, std::uint32_t device);

// What a delivered event calls: QelManSendCallback unless a test replaces it.
using PixProCallbackSender = QelStatus (*)(const QelHandle* client, std::uint32_t id, std::uint64_t function,
                                           std::uint64_t context, std::uint32_t value, std::uint32_t counter);
PixProCallbackSender PixProSetCallbackSender(PixProCallbackSender sender);

// One 32-byte class-4 message, with the API lock held.
void PixProDispatchMessage(const std::uint8_t* message);
// Starts of this process's event thread not yet stopped.
std::uint32_t PixProEventThreadStarts();
