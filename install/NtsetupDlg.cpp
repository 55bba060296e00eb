/*
 * Runs one setup action on an INF. It reads the system's major version and the INF's setup class,
 * then walks the INF's model lines until one names a board that is present; for the Net class it
 * takes the first line that reads. For the id queries it hands back that board's PCI ids. For
 * other actions it passes the work to the installer for the version: the legacy device services
 * below 6, the driver-package library from 6 on. Each outcome leaves one text in m_lastMessage,
 * and each new message replaces the one before.
 */
#include "install/NtsetupDlg.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "install/Mensk.h"
#include "install/MenskMessages.h"
#include "platform/win/machine/errors.h"
#include "platform/win/machine/system_info.h"

void CNtsetupDlg::PostSetupMessage(const char* format, ...) {
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  // Text longer than 1023 characters is cut to fit.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  m_lastMessage = text;
}

void CNtsetupDlg::PostInstallFailure(std::uint32_t error) {
  const std::string text = plat::error_text(error);
  // Uses the system's text for the error when there is one, else the bare code.
  if (!text.empty()) {
    PostSetupMessage(kMsgInstallFailedText, text.c_str(), error);
  } else {
    PostSetupMessage(kMsgInstallFailedCode, error);
  }
}

std::int32_t CNtsetupDlg::SetupRunAction(const char* infPath, std::int32_t action, std::uint32_t* vendorId,
                                         std::uint32_t* deviceId) {
  m_boardFound = false;
  const plat::OsVersionInfo version = plat::os_version_info();
  if (version.major == 0) {
    PostSetupMessage("%s", kMsgNoOsVersion);
    return kMenskNoOsVersion;
  }
  m_osMajor = version.major;
  if (!ReadInfClass(infPath)) {
    PostSetupMessage("%s", kMsgNoInfClass);
    return kMenskNoInfClass;
  }
  const bool queriesIds = action == kMenskActionQueryIds || action == kMenskActionQueryIdsToo;
  // Removal skips the search, because the remove paths read every model line themselves.
  if (action != kMenskActionRemove) {
    for (std::uint32_t n = 0;; ++n) {
      const int line = ParseInfModelLine(infPath, n);
      if (line == kNoModelLine) {
        if (queriesIds) break;
        // Reading past the last line cleared what the lines named: an install
        // with no board present goes on named by the first model line, and an
        // INF without one has no driver for this machine to install.
        if (action == kMenskActionInstall && n > 0 && ParseInfModelLine(infPath, 0) == kModelRead) break;
        PostSetupMessage("%s", kMsgNoBoardId);
        return kMenskNoBoardId;
      }
      if (line == kModelMissingData) {
        PostSetupMessage("%s", kMsgMissingInformation);
        return kMenskNoBoardId;
      }
      // IsBoardPresent runs first, so the Net class, which takes the first readable line, still
      // searches. Example: with three lines and the board on the second, the loop stops at n = 1
      // with that line's fields set.
      if (IsBoardPresent() || m_netClass) {
        m_boardFound = true;
        break;
      }
    }
  }
  if (queriesIds) {
    if (!m_boardFound) {
      PostSetupMessage("%s", kMsgNoBoard);
      return kMenskNoBoard;
    }
    if (vendorId != nullptr) *vendorId = m_vendorId;
    if (deviceId != nullptr) *deviceId = m_deviceId;
    return kMenskOk;
  }
  const std::int32_t status =
      m_osMajor < 6 ? InstallDriverLegacy(infPath, action) : InstallDriverPackage(infPath, action);
  // A successful action during which a restart was asked for is reported as kMenskOkRebootNeeded.
  return status == kMenskOk && m_rebootNeeded != 0 ? kMenskOkRebootNeeded : status;
}
