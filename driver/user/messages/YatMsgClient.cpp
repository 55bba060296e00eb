// The process-wide message client: one auto-reset event, registered with the
// driver for the transfer messages when the library opens and released when
// it closes.
#include "driver/user/messages/YatMsgClient.h"

#include "driver/user/messages/MsgRequests.h"
#include "driver/user/library/YatLibrary.h"
#include "qellib/QelLog.h"

namespace {

// The event is kept with the process's state, so a forked child, which
// starts closed, never sees its parent's.
plat::Handle& ClientEvent() { return Yat_GetProcessState().messageEvent; }

}  // namespace

bool Yat_MsgClient_Register() {
  plat::Handle event = plat::create_event(nullptr, false, false, nullptr);
  if (event == plat::kNullHandle) return false;
  ClientEvent() = event;
  MsgAnswer answer = MsgRegisterEvent(YAT_MSG_TYPE_TRANSFER, event);
  if (!answer.Delivered())
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,YAT_IOCTRL_REGISTER_EVENT Failed", kPardowLabel);
  return answer.Delivered() && answer.status == QELHW_OK;
}

QelHwStatus Yat_MsgClient_Init() {
  if (Yat_GetSharedBoardInfo()->boardCount == 0) return QELHW_OK;
  if (Yat_MsgClient_Register()) return QELHW_OK;
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s: INITINSTANCE => Cannot register messages client", kPardowLabel);
  return QELHW_ERROR_DRIVER_STATUS;
}

bool Yat_MsgClient_Unregister() {
  plat::Handle& event = ClientEvent();
  if (event == plat::kNullHandle) return false;
  MsgAnswer answer = MsgUnregisterEvent(YAT_MSG_TYPE_TRANSFER, event);
  if (!answer.Delivered()) return false;
  plat::close_handle(event);
  event = plat::kNullHandle;
  return answer.status == QELHW_OK;
}

void Yat_MsgClient_CloseEvent() {
  plat::Handle& event = ClientEvent();
  if (event == plat::kNullHandle) return;
  plat::close_handle(event);
  event = plat::kNullHandle;
}

bool Yat_MsgClient_GetEvent(plat::Handle* event) {
  if (event == nullptr || ClientEvent() == plat::kNullHandle) return false;
  *event = ClientEvent();
  return true;
}
