/*
 * Builds the mode object ChooseKeldonMode picks. Any mode the switch does not return for falls
 * through to the service.
 */
#include <memory>

#include "launcher/Keldon.h"

std::unique_ptr<CKeldonBase> MakeKeldonMode(KeldonCommandLine commandLine) {
  switch (ChooseKeldonMode(commandLine)) {
    case KeldonMode::kLauncher:
      return std::make_unique<CKeldon>(std::move(commandLine));
    case KeldonMode::kMaintenance:
      return std::make_unique<CKeldonMaintenance>(std::move(commandLine));
    case KeldonMode::kService:
      break;
  }
  return std::make_unique<CKeldonService>(std::move(commandLine));
}
