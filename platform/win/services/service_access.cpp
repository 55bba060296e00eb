/*
 * Turns an access mask requested of the service manager or of a service into specific rights.
 * Generic bits expand through a per-object mapping, and maximum-allowed expands to what the caller
 * may hold. It then decides whether a non-administrator may hold the result. It also maps each
 * control code to the right it needs and to the service-state refusal it meets.
 */
#include "platform/win/services/service_access.h"

#include "platform/win/objects/access.h"
#include "platform/win/machine/errors.h"

namespace plat::service_access {
namespace {

// Specific and standard bits pass through mapped() unchanged; every other bit is dropped unless it
// is one of the generic or maximum-allowed flags that mapped() expands.
constexpr std::uint32_t kSpecificRights = 0x0000FFFF;
constexpr std::uint32_t kStandardRights = 0x001F0000;

struct GenericMapping {
  std::uint32_t read, write, execute, all;
};

constexpr GenericMapping kManagerMapping{
    kReadControl | kScManagerEnumerateService | kScManagerQueryLockStatus,
    kReadControl | kScManagerCreateService | kScManagerModifyBootConfig,
    kReadControl | kScManagerConnect | kScManagerLock, kScManagerAllAccess};
constexpr GenericMapping kServiceMapping{
    kReadControl | kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate | kServiceEnumerateDependents,
    kReadControl | kServiceChangeConfig,
    kReadControl | kServiceStart | kServiceStop | kServicePauseContinue | kServiceUserDefinedControl,
    kServiceAllAccess};

// What anyone may have, as the machine's default security gives it.
constexpr std::uint32_t kManagerRightsOfAnyone = kReadControl | kScManagerConnect | kScManagerEnumerateService |
                                                 kScManagerQueryLockStatus | kScManagerLock;
constexpr std::uint32_t kServiceRightsOfAnyone = kReadControl | kServiceQueryConfig | kServiceQueryStatus |
                                                 kServiceEnumerateDependents | kServiceInterrogate |
                                                 kServiceUserDefinedControl;

// Maximum allowed asks for what the caller may have.
std::uint32_t mapped(std::uint32_t requested, const GenericMapping& mapping, std::uint32_t maximum) {
  // Each generic flag adds its mapped rights, and the flag itself is not kept in the result.
  std::uint32_t rights = requested & (kSpecificRights | kStandardRights);
  if (requested & kGenericRead) rights |= mapping.read;
  if (requested & kGenericWrite) rights |= mapping.write;
  if (requested & kGenericExecute) rights |= mapping.execute;
  if (requested & kGenericAll) rights |= mapping.all;
  if (requested & kMaximumAllowed) rights |= maximum;
  return rights;
}

}  // namespace

// Connect is always added, and it is among the rights of anyone, so it never makes
// allowed_manager_rights fail.
std::uint32_t manager_rights(std::uint32_t requested, bool administrator) {
  return mapped(requested, kManagerMapping, administrator ? kScManagerAllAccess : kManagerRightsOfAnyone) |
         kScManagerConnect;
}

// For example, a non-administrator asking for generic write gets kReadControl |
// kServiceChangeConfig. allowed_service_rights then refuses that, because change-config is not a
// right of anyone.
std::uint32_t service_rights(std::uint32_t requested, bool administrator) {
  return mapped(requested, kServiceMapping, administrator ? kServiceAllAccess : kServiceRightsOfAnyone);
}

bool allowed_manager_rights(std::uint32_t rights, bool administrator) {
  // Without administrator standing, every bit must be among the rights of anyone.
  return administrator || (rights & ~kManagerRightsOfAnyone) == 0;
}

bool allowed_service_rights(std::uint32_t rights, bool administrator) {
  return administrator || (rights & ~kServiceRightsOfAnyone) == 0;
}

std::uint32_t control_right(std::uint32_t control) {
  switch (control) {
    case kServiceControlStop:
      return kServiceStop;
    case kServiceControlPause:
    case kServiceControlContinue:
      return kServicePauseContinue;
    case kServiceControlInterrogate:
      return kServiceInterrogate;
    default:
      // Codes from kServiceControlFirstUser to kServiceControlLastUser need the user-defined
      // right; any other unlisted code yields 0.
      return control >= kServiceControlFirstUser && control <= kServiceControlLastUser ? kServiceUserDefinedControl
                                                                                       : 0;
  }
}

// The state is checked before the accepted controls, so a stopped service refuses every control,
// interrogate included, as not active. Pending start or stop refuses every control too.
std::uint32_t control_refusal(std::uint32_t control, const ServiceStatus& status) {
  switch (status.current_state) {
    case kServiceStopped:
      return kErrorServiceNotActive;
    case kServiceStartPending:
    case kServiceStopPending:
      return kErrorServiceCannotAcceptControl;
    default:
      break;
  }
  // Only stop, pause and continue depend on controls_accepted; interrogate and user codes pass
  // once the state allows them.
  if (control == kServiceControlStop && (status.controls_accepted & kServiceAcceptStop) == 0)
    return kErrorInvalidServiceControl;
  if ((control == kServiceControlPause || control == kServiceControlContinue) &&
      (status.controls_accepted & kServiceAcceptPauseContinue) == 0)
    return kErrorInvalidServiceControl;
  return kErrorSuccess;
}

bool needs_owner(std::uint32_t control) {
  return control == kServiceControlStop || control == kServiceControlPause || control == kServiceControlContinue;
}

}  // namespace plat::service_access
