// What an ended client left of buffers goes back as its own frees would
// give it back: children before the parents they view, board buffers with
// their on-board memory, with the data guard held whole (an operation still
// running on one of them ends first).
#include "source/QelBuff/BufferServe.h"
#include "source/QelBuff/YatBoardBuffers.h"
#include "source/firmware/HostFirmwareModules.h"

bool BufferGiveBackClient(const plat::ProcessIdentity& client) {
  const QelStatus status = BufferGuarded(true, [&] {
    for (bool freed = true; freed;) {
      freed = false;
      for (const void* record : HandleRegistryRecordsOf(kQelTagBuffer, client)) {
        const QelHandle buffer = HandleOfRecord(kQelTagBuffer, record);
        freed = YatBoardBufferGiveBack(&buffer) == QEL_OK || freed;
      }
    }
    // What stays is held by a transfer, or viewed by a child that is.
    return HandleRegistryRecordsOf(kQelTagBuffer, client).empty() ? QEL_OK : kBufferBusy;
  });
  return status == QEL_OK;
}
