// The client callbacks the server driver's event paths send: command 1005
// (a client's callback with its event type and count) and command 1012 (a
// client's event function with a descriptor record, an array and a byte
// block), each one request through the exchange of QelCapiExchange.h; and a
// client callback of this process called where it is (no message).
//
// Lock order: the API lock alone, as in the exchange.
#pragma once

#include <cstdint>

#include "source/QelAPI/QelApi.h"

// Refuses a null callback (0x3000236) and a handle that is no server
// (0x3001501), each with its log line; answers the status of the answer (98
// without the API lock).
QelStatus QelManSendCallback(const QelHandle* server, std::uint32_t id, std::uint64_t callback,
                             std::uint64_t context, std::uint32_t eventType, std::uint32_t eventCount);

// A callback registered by a client of this process, called on the calling
// thread as the manager's handler of 1005 calls it: under the API lock, with
// the client's context, event type and count, and only when its address lies
// in the code of a module of this process (else 0x300004C, nothing called).
// A caller that calls back in order gets its callbacks in that order, each
// returned before the next. Its result is not the caller's business: 0, or
// 98 without the API lock. Takes no message, transaction or event.
QelStatus QelManCallCallbackHere(std::uint64_t callback, std::uint64_t context, std::uint32_t eventType,
                                 std::uint32_t eventCount);

// The descriptor's second word counts the array's entries, its last word is
// the block's size: a null function 0x3000236, a null descriptor 0x3000536
// (0x3000535 unreadable), a missing array 0x3000636 (0x3000632 unreadable
// for its entries), a missing block 0x3000736 (0x3000732 unreadable for its
// size); each refusal is logged and nothing is sent.
QelStatus QelManCallServerFunctionEx(const QelHandle* server, std::uint32_t id, std::uint64_t function,
                                     std::uint64_t context, std::uint32_t value,
                                     const QelEventDescriptor* descriptor, const std::uint32_t* array,
                                     const void* block);
