/*
 * Builds and reads the minimal security descriptors. initialize_security_descriptor gives a
 * default one with no DACL, and set_security_descriptor_dacl then records a present DACL or clears
 * it. opens_to_everyone recognises the NULL DACL case, and everyone_attributes hands out one
 * static set of attributes carrying it.
 */
#include "platform/win/objects/security.h"

#include "platform/win/machine/errors.h"

namespace plat {

bool initialize_security_descriptor(SecurityDescriptor* descriptor, std::uint32_t revision) {
  if (descriptor == nullptr || revision != kSecurityDescriptorRevision) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  *descriptor = SecurityDescriptor{kSecurityDescriptorRevision, 0, nullptr};
  return true;
}

bool set_security_descriptor_dacl(SecurityDescriptor* descriptor, bool present, const void* dacl,
                                  bool defaulted) {
  // Only an initialised descriptor is accepted, so a zero-filled one (revision 0) fails here until
  // initialize_security_descriptor has run.
  if (descriptor == nullptr || descriptor->revision != kSecurityDescriptorRevision) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  // The fields only record what the caller asked for; the object decides
  // what a default means for it.
  descriptor->dacl_present = present ? 1u : 0u;
  descriptor->dacl = present ? dacl : nullptr;
  return true;
}

bool opens_to_everyone(const SecurityAttributes* attributes) {
  // Only a present DACL whose pointer is null counts; a default descriptor, or a present non-null
  // DACL, gives false.
  return attributes != nullptr && attributes->descriptor != nullptr && attributes->descriptor->dacl_present != 0 &&
         attributes->descriptor->dacl == nullptr;
}

const SecurityAttributes* everyone_attributes() {
  // Built once and returned to every caller, so a change through the pointer would reach all of
  // them.
  static SecurityDescriptor descriptor{kSecurityDescriptorRevision, 1, nullptr};
  static const SecurityAttributes attributes{sizeof attributes, &descriptor, 0};
  return &attributes;
}

}  // namespace plat
