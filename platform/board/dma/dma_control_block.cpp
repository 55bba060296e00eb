/*
 * Register access to the DMA control block: reads return the stored enables or the fixed
 * controller version, writes keep only the two enable bits, and any other offset answers false.
 */
#include "platform/board/dma/dma_control_block.h"

namespace plat::board {

bool dma_control_block_read(const DmaControlBlock& block, std::uint32_t offset, std::uint32_t* value) {
  switch (offset) {
    case kRegDmaEnables: *value = block.enables; return true;
    case kRegDmaControllerVersion: *value = kDmaControllerVersion; return true;
    default: return false;
  }
}

bool dma_control_block_write(DmaControlBlock& block, std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    // Bits outside host and on-board DMA are dropped, so writing 0xFF reads back as 0x3.
    case kRegDmaEnables: block.enables = value & (kDmaEnableHost | kDmaEnableOnBoard); return true;
    case kRegDmaControllerVersion: return true;
    default: return false;
  }
}

}  // namespace plat::board
