// Installation of the SDK modules' command handlers in their fixed order at
// instance open, and their release in a fixed order at close.
#include "qellib/QelLog.h"
#include "source/QelAPI/QelClients.h"
#include "source/firmware/HostFirmware.h"
#include "source/firmware/HostFirmwareInternal.h"
#include "source/firmware/HostFirmwareModules.h"

namespace {

constinit HostFirmwareTokens g_tokens{};

QelStatus InstallManagerCommands(std::uint32_t) { return ManServerInit(&g_tokens.manager); }
QelStatus InstallBufferFunctions(std::uint32_t) { return InstallBufferCommands(&g_tokens.buffer); }
QelStatus InstallTransferCommands(std::uint32_t) { return XferServerInit(&g_tokens.transfer); }
QelStatus InstallBoardBuffers(std::uint32_t) { return InstallBoardBufferHandlers(g_tokens.buffer); }
QelStatus InstallAcquisitionModule(std::uint32_t) { return AcqModuleInit(); }
QelStatus InstallLutFunctions(std::uint32_t) { return LutInstallCommands(&g_tokens.lut); }
QelStatus InstallSerialFunctions(std::uint32_t) { return SerialServerInit(&g_tokens.serial); }
QelStatus InstallSerialModule(std::uint32_t) { return SerialInit(); }
QelStatus InstallGioFunctions(std::uint32_t) { return GioInstallCommands(&g_tokens.gio); }
QelStatus InstallPixProFunctions(std::uint32_t) { return InstallPixProCommands(&g_tokens.pixpro); }

std::array<InstallStep, kInstallStepCount> g_installSteps{{
    {InstallManagerCommands, "%s: InstallFunctions => Manager Functions could not be initialized"},
    {InstallAcquisitionModule, "%s: InstallFunctions => Acquisition Module could not be initialized"},
    {InstallBufferFunctions, "%s: InstallFunctions => Buffer Functions could not be initialized"},
    {InstallBoardBuffers, "%s: InstallFunctions => Custom Buffer Functions could not be initialized"},
    {InstallTransferCommands, "%s: InstallFunctions => Transfer Functions could not be initialized"},
    {XferInit, "%s: InstallFunctions => Transfer Module could not be initialized"},
    {InstallSerialFunctions, "%s: InstallFunctions => Serial Functions could not be initialized"},
    {InstallSerialModule, "%s: InstallFunctions => Serial Module could not be initialized"},
    {InstallGioFunctions, "%s: InstallFunctions => GIO Functions could not be initialized"},
    {GioInitAll, "%s: InstallFunctions => GIO Module could not be initialized"},
    {InstallPixProFunctions, "%s: InstallFunctions => PIXPRO Functions could not be initialized"},
    {PixProInit, "%s: InstallFunctions => PIXPRO Module could not be initialized"},
    {InstallLutFunctions, "%s: InstallFunctions => LUT Functions could not be initialized"},
}};

// Serial, general I/O, transfer (every transfer stopped, disconnected and
// released), pixel processor (its devices released, then its commands), the
// board's buffer handlers, buffer (every buffer freed), acquisition (every
// device released), manager, lookup table: what a client left goes in the
// order a careful client gives it back.
std::array<UninstallStep, kUninstallStepCount> g_uninstallSteps{{
    {&HostFirmwareTokens::serial, SerialFree},
    {&HostFirmwareTokens::gio, GioReleaseAll},
    {&HostFirmwareTokens::transfer, XferFree},
    {&HostFirmwareTokens::pixpro, PixProFree},
    {nullptr, UninstallBoardBufferHandlers},
    {&HostFirmwareTokens::buffer, BufferFreeAll},
    {nullptr, AcqModuleFree, "%s: UninstallFunctions => Acquisition Module could not be released",
     acqReleaseAllBoardDevices},
    {&HostFirmwareTokens::manager, nullptr},
    {&HostFirmwareTokens::lut, nullptr},
}};

// What an ended client left goes back in the order of the close: its monitor
// handles, ports, units, transfers (their places and the buffers they hold
// let go), pixel processors, buffers, devices and LUTs.
constexpr QelClientGiveBacks kClientGiveBacks{AcqMonitorGiveBackClient, SerialGiveBackClient, GioGiveBackClient,
                                              XferGiveBackClient,       PixProGiveBackClient, BufferGiveBackClient,
                                              AcqGiveBackClient,        LutGiveBackClient};

}  // namespace

HostFirmwareTokens& HostFirmwareTokensOf() { return g_tokens; }
std::array<InstallStep, kInstallStepCount>& InstallSteps() { return g_installSteps; }
std::array<UninstallStep, kUninstallStepCount>& UninstallSteps() { return g_uninstallSteps; }

QelStatus InstallFunctions(std::uint32_t boardCount) {
  for (const InstallStep& step : g_installSteps) {
    if (step.run == nullptr) continue;
    const QelStatus status = step.run(boardCount);
    if (status == QEL_OK) continue;
    LogPutLog(kQelLogError, __FILE__, __LINE__, step.failureLine, kQuilletLabel);
    return status;
  }
  QelClientsStart(kClientGiveBacks);
  return QEL_OK;
}

namespace {

void Release(const UninstallStep& step) {
  if (step.release == nullptr) return;
  const QelStatus status = step.release();
  if (step.failureLine == nullptr) return;
  if (status != QEL_OK) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, step.failureLine, kQuilletLabel);
    return;
  }
  if (step.released != nullptr) step.released();
}

}  // namespace

void UninstallFunctions() {
  for (const UninstallStep& step : g_uninstallSteps) {
    if (step.token == nullptr) {
      Release(step);
      continue;
    }
    HostFuncHandler*& token = g_tokens.*step.token;
    if (token == nullptr) continue;
    Release(step);
    ManServerFree(&token);
  }
}
