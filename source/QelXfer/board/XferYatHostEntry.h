// One host element of the host stage: what the board library reads of a
// host buffer (geometry, memory, the events it reports and its state word).
// A pure function over the buffer's descriptor.
#pragma once

#include <cstdint>

#include "driver/user/transfers/YatTransferDesc.h"
#include "source/QelBuff/BufferDescriptor.h"

struct XferHostEntryInputs {
  std::uint64_t* stateWord;  // the word the board library binds the buffer's state to
  std::uint32_t hwState;     // the board's hardware state (Yat_Man_Get_HwState)
  std::uint32_t eventMask;   // board form: the destination's event type and the monitor's
};

// Lines of one plane of the buffer's block.
std::uint32_t XferYatLinesPerPlane(const BufferDescriptor& buffer);

void XferYatFillHostEntry(const BufferDescriptor& buffer, const XferHostEntryInputs& in, YatHostBufferEntry* entry);
