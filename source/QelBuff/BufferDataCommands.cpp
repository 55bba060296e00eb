// The data operations of buffer commands 9008-9031: each checks the length of
// its request against its fields and data, checks every buffer it is given,
// and dispatches by format index into the pixel-format operation tables,
// which check positions and sizes against the descriptors.
#include "buffer-formats/BufferFormatOps.h"
#include "source/QelBuff/BufferAccess.h"
#include "source/QelBuff/BufferCommands.h"
#include "source/QelBuff/BufferServe.h"

namespace {

using One = std::array<BufferDescriptor*, 1>;
using Two = std::array<BufferDescriptor*, 2>;

// The buffer at 36, checked for data; the operation on it.
template <typename Call>
QelStatus OnBuffer(const BufferRequest& request, std::initializer_list<std::uint64_t> ends, Call&& call) {
  // check runs before the handle or any field is read, so a request shorter than any of the given
  // field ends fails without touching a buffer.
  if (const QelStatus status = request.check(ends); status != QEL_OK) return status;
  BufferDescriptor* d = nullptr;
  // The handle at kBufferHandleOffset must name a buffer fit for data; otherwise its status is
  // returned and call never runs.
  if (const QelStatus status = BufferCheckForData(request.handle(kBufferHandleOffset), kBufferInvalidHandle, &d);
      status != QEL_OK)
    return status;
  // call runs inside BufferDataOperation with just this one descriptor, and its status becomes the
  // command's result.
  return BufferDataOperation(One{d}, [&] { return call(d); });
}

// The answer's data size of a read, from the request's field.
std::uint64_t Asked(QelMessageHeader* message, std::uint32_t offset) {
  // The size is read from the raw message before BufferServeApart runs, so the answer can be sized
  // from it ahead of the operation.
  return BufferRequest(message).word(offset);
}

}  // namespace

QelStatus BufferCmdRead(QelMessageHeader* message) {
  // The answer holds as many bytes as the word at 76 asks; ReadLinear fills a.size bytes of it
  // from the linear position held as a quad at 68.
  return BufferServeApart(message, Asked(message, 76), [](const BufferRequest& r, const BufferAnswer& a) {
    return OnBuffer(r, {68, 76, 80}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.ReadLinear, d->formatIndex, d, r.quad(68),
                              static_cast<void*>(a.payload), a.size);
    });
  });
}

QelStatus BufferCmdWrite(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    const std::uint32_t size = r.word(76);
    // The data lies from 80 and is size bytes long, so the request must reach 80 + size; 80ull
    // keeps the sum 64-bit, so a size near 0xFFFFFFFF cannot wrap to a short end.
    return OnBuffer(r, {68, 76, 80, 80ull + size}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.WriteLinear, d->formatIndex, d, r.quad(68),
                              static_cast<const void*>(r.at(80)), size);
    });
  });
}

namespace {

// A chain is at most as long as the codes the request holds and the room the
// data has.
std::int32_t ChainCount(const BufferRequest& r, const BufferDescriptor* d, std::uint32_t dataSize) {
  // The codes are every byte after offset 84; a request of 84 bytes or fewer has none, which also
  // keeps the subtraction from wrapping. For example, a 100-byte request holds 16 codes.
  const std::uint64_t codes = r.size() > 84 ? r.size() - 84u : 0;
  // An element size of 0 gives no room instead of dividing by zero; 64 data bytes of 2-byte
  // elements give room for 32.
  const std::uint64_t room = d->elementSize == 0 ? 0 : dataSize / d->elementSize;
  // Asked 40, with 16 codes and room for 32, gives a chain of 16; the cap keeps the result within
  // int32.
  const std::uint64_t count = std::min<std::uint64_t>({r.word(76), codes, room, 0x7FFFFFFF});
  return static_cast<std::int32_t>(count);
}

}  // namespace

QelStatus BufferCmdReadDots(QelMessageHeader* message) {
  return BufferServeApart(message, Asked(message, 80), [](const BufferRequest& r, const BufferAnswer& a) {
    return OnBuffer(r, {68, 72, 76, 80, 84}, [&](BufferDescriptor* d) {
      // The chain starts at the position in words 68 and 72, and its codes are read from 84.
      return BufferFormatCall(BufferFormatOps.ReadChain, d->formatIndex, d, r.word(68), r.word(72), r.at(84),
                              ChainCount(r, d, a.size), static_cast<void*>(a.payload));
    });
  });
}

QelStatus BufferCmdWriteDots(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    const std::uint64_t codes = r.word(76);
    const std::uint32_t size = r.word(80);
    // The codes lie from 84 and the element data follows right after them, so both ends are
    // checked; codes is 64-bit, so neither sum wraps.
    return OnBuffer(r, {68, 72, 76, 80, 84 + codes, 84 + codes + size}, [&](BufferDescriptor* d) {
      // The chain is as long as the codes, but no longer than the elements that size bytes hold,
      // and within int32.
      const auto count = static_cast<std::int32_t>(
          std::min<std::uint64_t>({codes, d->elementSize == 0 ? 0 : size / d->elementSize, 0x7FFFFFFF}));
      return BufferFormatCall(BufferFormatOps.WriteChain, d->formatIndex, d, r.word(68), r.word(72), r.at(84), count,
                              static_cast<const void*>(r.at(static_cast<std::uint32_t>(84 + codes))));
    });
  });
}

QelStatus BufferCmdReadElement(QelMessageHeader* message) {
  return BufferServeApart(message, Asked(message, 76), [](const BufferRequest& r, const BufferAnswer& a) {
    return OnBuffer(r, {68, 72, 76, 80}, [&](BufferDescriptor* d) {
      // Reads the element at x (word 68) and y (word 72) into an answer sized from the word at 76.
      return BufferFormatCall(BufferFormatOps.GetElement, d->formatIndex, d, r.word(68), r.word(72),
                              static_cast<void*>(a.payload), a.size);
    });
  });
}

QelStatus BufferCmdWriteElement(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    const std::uint32_t size = r.word(76);
    return OnBuffer(r, {68, 72, 76, 80, 80ull + size}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.SetElement, d->formatIndex, d, r.word(68), r.word(72),
                              static_cast<const void*>(r.at(80)), size);
    });
  });
}

QelStatus BufferCmdReadElementValue(QelMessageHeader* message) {
  return BufferServeApart(message, kFmtComponentBytes, [](const BufferRequest& r, const BufferAnswer& a) {
    return OnBuffer(r, {68, 72, 76, 80}, [&](BufferDescriptor* d) {
      // The request's own size field must ask for at least a full component value; the answer is
      // always kFmtComponentBytes long.
      if (r.word(76) < kFmtComponentBytes) return BufferStatus(4, 0x33);
      return BufferFormatCall(BufferFormatOps.GetElementEx, d->formatIndex, d, r.word(68), r.word(72),
                              static_cast<void*>(a.payload));
    });
  });
}

QelStatus BufferCmdWriteElementValue(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    // The component value lies at 76 and is exactly kFmtComponentBytes long.
    return OnBuffer(r, {68, 72, 76, 76 + kFmtComponentBytes}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.SetElementEx, d->formatIndex, d, r.word(68), r.word(72),
                              static_cast<const void*>(r.at(76)));
    });
  });
}

QelStatus BufferCmdReadLine(QelMessageHeader* message) {
  // The answer's first 4 bytes hold the element count and the line data follows, so the data room
  // is a.size - 4.
  return BufferServeApart(message, 4 + Asked(message, 88), [](const BufferRequest& r, const BufferAnswer& a) {
    return OnBuffer(r, {68, 72, 76, 80, 84, 88, 92}, [&](BufferDescriptor* d) {
      // The count from word 84 is passed in and ReadLine may change it; the count it leaves is
      // written to the answer's first 4 bytes even when the status is a failure.
      std::uint32_t count = r.word(84);
      const QelStatus status =
          BufferFormatCall(BufferFormatOps.ReadLine, d->formatIndex, d, static_cast<std::int32_t>(r.word(68)),
                           static_cast<std::int32_t>(r.word(72)), static_cast<std::int32_t>(r.word(76)),
                           static_cast<std::int32_t>(r.word(80)), &count, static_cast<void*>(a.payload + 4),
                           a.size - 4);
      std::memcpy(a.payload, &count, sizeof count);
      return status;
    });
  });
}

QelStatus BufferCmdWriteLine(QelMessageHeader* message) {
  // The answer is only the 4-byte count that WriteLine leaves.
  return BufferServeApart(message, 4, [](const BufferRequest& r, const BufferAnswer& a) {
    const std::uint32_t size = r.word(88);
    // The line's data lies from 92 and is size bytes long, per the word at 88.
    return OnBuffer(r, {68, 72, 76, 80, 84, 88, 92, 92ull + size}, [&](BufferDescriptor* d) {
      std::uint32_t count = r.word(84);
      const QelStatus status =
          BufferFormatCall(BufferFormatOps.WriteLine, d->formatIndex, d, static_cast<std::int32_t>(r.word(68)),
                           static_cast<std::int32_t>(r.word(72)), static_cast<std::int32_t>(r.word(76)),
                           static_cast<std::int32_t>(r.word(80)), &count, static_cast<const void*>(r.at(92)), size);
      std::memcpy(a.payload, &count, sizeof count);
      return status;
    });
  });
}

QelStatus BufferCmdReadRect(QelMessageHeader* message) {
  return BufferServeApart(message, Asked(message, 84), [](const BufferRequest& r, const BufferAnswer& a) {
    // The rectangle is the four words 68 to 80; the answer is sized from the word at 84.
    return OnBuffer(r, {68, 72, 76, 80, 84, 88}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.ReadRect, d->formatIndex, d, r.word(68), r.word(72), r.word(76),
                              r.word(80), static_cast<void*>(a.payload), a.size);
    });
  });
}

QelStatus BufferCmdWriteRect(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    const std::uint32_t size = r.word(84);
    // The rectangle's data lies from 88 and is size bytes long, per the word at 84.
    return OnBuffer(r, {68, 72, 76, 80, 84, 88, 88ull + size}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.WriteRect, d->formatIndex, d, r.word(68), r.word(72), r.word(76),
                              r.word(80), static_cast<const void*>(r.at(88)), size);
    });
  });
}

QelStatus BufferCmdClear(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    return OnBuffer(r, {68, 72}, [&](BufferDescriptor* d) {
      // The whole buffer is cleared to the value in word 68.
      return BufferFormatCall(BufferFormatOps.Clear, d->formatIndex, d, r.word(68));
    });
  });
}

QelStatus BufferCmdClearEx(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    const std::uint32_t length = r.word(68);
    // The element to clear with is length bytes from 72, and length itself is the word at 68.
    return OnBuffer(r, {68, 72, 72ull + length}, [&](BufferDescriptor* d) {
      return BufferFormatCall(BufferFormatOps.ClearElement, d->formatIndex, d, static_cast<const void*>(r.at(72)),
                              length);
    });
  });
}

namespace {

// The source at 36 and a destination at `offset`, both checked.
QelStatus Pair(const BufferRequest& r, std::uint32_t offset, Two* buffers) {
  // The source is checked first; if it fails, the destination handle is never looked up.
  if (const QelStatus status = BufferCheckForData(r.handle(kBufferHandleOffset), kBufferInvalidHandle, &(*buffers)[0]);
      status != QEL_OK)
    return status;
  return BufferCheckForData(r.handle(offset), kBufferInvalidHandle, &(*buffers)[1]);
}

}  // namespace

QelStatus BufferCmdCopy(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    // The destination handle field runs from 76 to 108, after the position words 68 and 72.
    if (const QelStatus status = r.check({68, 72, 76, 108}); status != QEL_OK) return status;
    Two b{};
    if (const QelStatus status = Pair(r, 76, &b); status != QEL_OK) return status;
    return BufferDataOperation(b, [&] {
      // The operation is chosen by the source's format index, and the destination is passed in as
      // a descriptor.
      return BufferFormatCall(BufferFormatOps.Copy, b[0]->formatIndex, b[0], r.word(68), r.word(72), b[1]);
    });
  });
}

QelStatus BufferCmdCopyRect(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    // The rectangle is words 68 to 80, the destination handle runs from 84 to 116, and the
    // destination position is in words 116 and 120.
    if (const QelStatus status = r.check({68, 72, 76, 80, 84, 116, 120, 124}); status != QEL_OK) return status;
    Two b{};
    if (const QelStatus status = Pair(r, 84, &b); status != QEL_OK) return status;
    return BufferDataOperation(b, [&] {
      return BufferFormatCall(BufferFormatOps.CopyRect, b[0]->formatIndex, b[0], r.word(68), r.word(72), r.word(76),
                              r.word(80), b[1], r.word(116), r.word(120));
    });
  });
}

QelStatus BufferCmdLoad(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    // The name field starts at 72 and must hold at least one byte; text reads it up to
    // kBufferNameField bytes.
    if (const QelStatus status = r.check({68, 72, 73}); status != QEL_OK) return status;
    return BufferLoadFile(r.handle(kBufferHandleOffset), r.word(68), r.text(72, kBufferNameField).c_str());
  });
}

QelStatus BufferCmdSave(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    if (const QelStatus status = r.check({68, 72, 73}); status != QEL_OK) return status;
    return BufferSaveFile(r.handle(kBufferHandleOffset), r.word(68), r.text(72, kBufferNameField).c_str());
  });
}

QelStatus BufferCmdClearBlack(QelMessageHeader* message) {
  return BufferServeApart(message, 0, [](const BufferRequest& r, const BufferAnswer&) {
    // Only the handle's field is needed; BufferClearBlack checks the handle itself.
    if (const QelStatus status = r.check({68}); status != QEL_OK) return status;
    return BufferClearBlack(r.handle(kBufferHandleOffset));
  });
}
