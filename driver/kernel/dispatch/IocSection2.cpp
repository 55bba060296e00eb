// Section 2: on-board memory allocation.
#include <cstring>

#include "driver/kernel/dispatch/IocSections.h"
#include "driver/kernel/memory/OnboardMemory.h"

namespace {

// Serves the three on-board memory requests of section 2. Yat_Ioc_Section2 builds a section-2
// context, routes the code to one handler and passes the handler's status to YatIocAnswer. Each
// handler first checks the input and output lengths, then refuses a request without a board with
// QELHW_ERROR_NO_BOARD_FOUND, then copies its record from the input. Allocation writes the address
// after the call whatever its status, so a failed allocation answers whatever address the call
// left, or 0 when it set none. Freeing one block passes address and bank on; freeing all only
// checks lengths and the board and answers QELHW_OK.
QelHwStatus AllocFpgaMem(const YatIocContext* context) {
  if (context->inputLength < sizeof(YatIocAllocFpgaMemIn) || context->outputLength < sizeof(YatIocAllocFpgaMemOut))
    return QELHW_ERROR_IOC_BUFFER;
  if (context->board == nullptr) return QELHW_ERROR_NO_BOARD_FOUND;
  YatIocAllocFpgaMemIn in{};
  std::memcpy(&in, context->input, sizeof in);
  std::uint32_t address = 0;
  QelHwStatus status = Yat_AllocFPGAMem(context->board, in.bank, in.region, in.size, &address);
  std::memcpy(static_cast<char*>(context->output) + offsetof(YatIocAllocFpgaMemOut, address), &address, sizeof address);
  return status;
}

QelHwStatus FreeFpgaMem(const YatIocContext* context) {
  if (context->inputLength < sizeof(YatIocFreeFpgaMemIn) || context->outputLength < sizeof(YatIocStatus))
    return QELHW_ERROR_IOC_BUFFER;
  if (context->board == nullptr) return QELHW_ERROR_NO_BOARD_FOUND;
  YatIocFreeFpgaMemIn in{};
  std::memcpy(&in, context->input, sizeof in);
  return Yat_FreeFPGAMem(context->board, in.address, in.bank);
}

QelHwStatus FreeAllFpgaMem(const YatIocContext* context) {
  if (context->inputLength < sizeof(YatIocHeader) || context->outputLength < sizeof(YatIocStatus))
    return QELHW_ERROR_IOC_BUFFER;
  return context->board == nullptr ? QELHW_ERROR_NO_BOARD_FOUND : QELHW_OK;
}

}  // namespace

QelHwStatus Yat_Ioc_Section2(YatManagerExtension* manager, std::uint32_t code, void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength) {
  YatIocContext context{};
  QelHwStatus status = YatIocEnter(&context, manager, 2, code, input, inputLength, output, outputLength);
  if (status != QELHW_OK) return YatIocAnswer(output, outputLength, status);
  switch (context.code) {
    case YAT_IOCTRL_ALLOC_FPGA_MEM: status = AllocFpgaMem(&context); break;
    case YAT_IOCTRL_FREE_FPGA_MEM: status = FreeFpgaMem(&context); break;
    case YAT_IOCTRL_FREE_ALL_FPGA_MEM: status = FreeAllFpgaMem(&context); break;
    default: status = QELHW_ERROR_IOC_FUNCTION; break;
  }
  return YatIocAnswer(output, outputLength, status);
}
