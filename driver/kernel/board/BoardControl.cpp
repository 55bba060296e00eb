/*
 * Frees the host memory that processes hold on a board by destroying every transfer on it.
 */
#include "driver/kernel/board/BoardControl.h"

#include "driver/kernel/dma/XferObjects.h"

void YatReleaseBoardMemory(YatBoardExtension* board) { DestroyBoardTransfers(board); }
