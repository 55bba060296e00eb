/*
 * Creates or opens a named mutex and leaves the calling thread holding it. The mutex's security
 * descriptor carries a present but NULL DACL. SharedMutexCreate gets the attributes from
 * CreateSecurityAttributes, which allocates both records and fills the descriptor through
 * InitSecurityDesc. It passes them to plat::create_mutex and frees them with
 * FreeSecurityAttributes as soon as the create call returns, then waits on the handle for the
 * requested time. SharedMutexLock wraps it with the fixed kSharedMutexWaitMs wait. Each failure is
 * logged under the caller's owner label, with an empty label in place of a null one.
 */
#include "qellib/QelSharedMutex.h"

#include <new>
#include <string>

#include "platform/win/machine/errors.h"
#include "qellib/QelLog.h"

namespace {

// Lets every log call hand the label to a %s conversion even when the caller gave none.
const char* LabelOrEmpty(const char* owner) { return owner != nullptr ? owner : ""; }

}  // namespace

// Both steps must succeed for the descriptor to be used; each failure logs the platform's error
// text and returns 0.
int InitSecurityDesc(plat::SecurityDescriptor* descriptor, const char* owner) {
  if (!plat::initialize_security_descriptor(descriptor, plat::kSecurityDescriptorRevision)) {
    std::string reason = plat::error_text(plat::last_error());
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, InitSecurityDesc Failed, WinErr %s",
              LabelOrEmpty(owner), reason.c_str());
    return 0;
  }
  // A present but NULL DACL: every process may open the object.
  if (!plat::set_security_descriptor_dacl(descriptor, true, nullptr, false)) {
    std::string reason = plat::error_text(plat::last_error());
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, SetSecurity Failed, WinErr %s",
              LabelOrEmpty(owner), reason.c_str());
    return 0;
  }
  return 1;
}

int CreateSecurityAttributes(plat::SecurityAttributes** attributes,
                             plat::SecurityDescriptor** descriptor, const char* owner) {
  // With either out-pointer null nothing is allocated and 0 comes back; otherwise both outputs are
  // cleared first, so a failed call leaves them null.
  if (attributes == nullptr || descriptor == nullptr) return 0;
  *attributes = nullptr;
  *descriptor = nullptr;
  // The nothrow form turns an out-of-memory condition into a null pointer, which the check below
  // catches instead of an exception unwinding through the caller.
  auto* new_descriptor = new (std::nothrow) plat::SecurityDescriptor{};
  auto* new_attributes = new (std::nothrow) plat::SecurityAttributes{};
  if (new_descriptor == nullptr || new_attributes == nullptr ||
      !InitSecurityDesc(new_descriptor, owner)) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,  InitSecurityDesc Failed",
              LabelOrEmpty(owner));
    // Either pointer may be null here, and deleting null does nothing, so this one call releases
    // any partial allocation.
    FreeSecurityAttributes(new_attributes, new_descriptor);
    return 0;
  }
  // The length field carries the record's own size, and inherit_handle 0 keeps the mutex handle
  // out of child processes.
  new_attributes->length = sizeof(plat::SecurityAttributes);
  new_attributes->descriptor = new_descriptor;
  new_attributes->inherit_handle = 0;
  *attributes = new_attributes;
  *descriptor = new_descriptor;
  return 1;
}

void FreeSecurityAttributes(plat::SecurityAttributes* attributes,
                            plat::SecurityDescriptor* descriptor) {
  delete attributes;
  delete descriptor;
}

plat::Handle SharedMutexCreate(const SharedMutexRequest* request) {
  // A size field smaller than the record is refused with a null handle before any field past it is
  // read.
  if (request == nullptr || request->size < sizeof(SharedMutexRequest)) return plat::kNullHandle;
  const char* owner = LabelOrEmpty(request->owner);

  plat::SecurityAttributes* attributes = nullptr;
  plat::SecurityDescriptor* descriptor = nullptr;
  if (!CreateSecurityAttributes(&attributes, &descriptor, owner)) return plat::kNullHandle;
  plat::Handle mutex = plat::create_mutex(attributes, false, request->name);
  // The attributes are needed only by the create call, so they are freed right after it, whether
  // or not creation succeeded.
  FreeSecurityAttributes(attributes, descriptor);
  if (mutex == plat::kNullHandle) {
    LogPutLog(kQelLogError, __FILE__, __LINE__, "%s, CreateMutex Failed ", owner);
    return plat::kNullHandle;
  }

  // Creating and taking are separate steps: create_mutex is asked not to take initial ownership,
  // so only this wait grants it. Example: a timeout of plat::kInfinite waits until the holder
  // releases.
  std::uint32_t result = plat::wait_for_object(mutex, request->timeout_ms);
  if (result == plat::kWaitObject0) return mutex;
  if (result == plat::kWaitAbandoned0) {
    // Its holder died inside the section: the mutex is ours all the same.
    LogPutLog(kQelLogTrace, __FILE__, __LINE__, "%s,  Mutex abandonned ", owner);
    return mutex;
  }
  // The error is captured before the logging and cleanup calls and is set again last, so the
  // caller sees it rather than whatever those calls leave behind.
  const std::uint32_t error = result == plat::kWaitTimeout ? plat::kErrorTimeout : plat::last_error();
  LogPutLog(kQelLogError, __FILE__, __LINE__, "%s,  WaitForSingleObject Failed ", owner);
  plat::release_mutex(mutex);
  plat::close_handle(mutex);
  plat::set_last_error(error);
  return plat::kNullHandle;
}

plat::Handle SharedMutexLock(const char* name, const char* owner) {
  // Fields in declaration order: size, name, owner label, wait in milliseconds.
  SharedMutexRequest request{sizeof(SharedMutexRequest), name, owner, kSharedMutexWaitMs};
  return SharedMutexCreate(&request);
}
