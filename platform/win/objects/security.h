// Security descriptors and attributes, as far as the system builds them: a
// descriptor is either default or carries a (possibly NULL) DACL. A NULL DACL
// lets every process open the object. The default gives a named pipe or a
// section to its creator's account alone (and root); the object table's
// events, semaphores and mutexes are open to every process that shares the
// table (object_table.h), whatever their descriptor.
#pragma once

#include <cstdint>

namespace plat {

inline constexpr std::uint32_t kSecurityDescriptorRevision = 1;

struct SecurityDescriptor {
  std::uint32_t revision;  // 0 until initialised
  std::uint32_t dacl_present;
  const void* dacl;  // null with dacl_present: a NULL DACL, everyone may open
};

struct SecurityAttributes {
  std::uint32_t length;
  SecurityDescriptor* descriptor;
  std::uint32_t inherit_handle;
};

// False with kErrorInvalidParameter when revision is not kSecurityDescriptorRevision
// or the descriptor is null.
bool initialize_security_descriptor(SecurityDescriptor* descriptor, std::uint32_t revision);
// False with kErrorInvalidParameter when the descriptor is null or not initialised.
bool set_security_descriptor_dacl(SecurityDescriptor* descriptor, bool present, const void* dacl,
                                  bool defaulted);

// Whether the attributes carry a NULL DACL: the object is open to everyone.
bool opens_to_everyone(const SecurityAttributes* attributes);
// Attributes with a NULL DACL, for the machine's own objects that every
// account's processes share.
const SecurityAttributes* everyone_attributes();

}  // namespace plat
