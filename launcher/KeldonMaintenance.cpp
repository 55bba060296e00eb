// Maintenance mode: "-u" removes the service, "-i" installs and starts it;
// without either the user is asked what to do.
#include "launcher/Keldon.h"
#include "launcher/KeldonServiceControl.h"
#include "launcher/KeldonTerminal.h"
#include "platform/win/loader/library.h"
#include "platform/win/dialogs/message_box.h"

namespace {

QelHwStatus InstallOwnService() { return InstallKeldonService(plat::module_file_name(nullptr)); }

// Asks whether to stop a running service or start a stopped one, and does it.
QelHwStatus AskUser() {
  bool running = false;
  if (const QelHwStatus status = IsServiceRunning(&running); status != QELHW_OK) return status;
  const char* question = running ? "The Keldon Service is currently RUNNING.\nDo you want to stop it?"
                                 : "The Keldon Service is NOT RUNNING.\nDo you want to start it?";
  if (plat::message_box(nullptr, question, "Keldon Maintenance", plat::kMbYesNo | plat::kMbIconQuestion) !=
      plat::kIdYes)
    return QELHW_OK;
  const QelHwStatus status = running ? RemoveKeldonService() : InstallOwnService();
  if (status != QELHW_OK)
    ShowErrorBox("Error performing maintenance.\nSee the log viewer", "ERROR", plat::kMbOk | plat::kMbIconError);
  return status;
}

}  // namespace

int CKeldonMaintenance::Run() {
  if (FindOption(m_commandLine, kKeldonOptionRemove) == QELHW_OK) return RemoveKeldonService();
  if (FindOption(m_commandLine, kKeldonOptionInstall) == QELHW_OK) return InstallOwnService();
  return AskUser();
}
