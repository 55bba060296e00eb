// The Plug and Play manager's user-mode device "\\.\PLUGPLAY" of the kernel
// host, through which the device installation services ask for what a
// configuration manager does in the kernel: re-enumerate the device tree
// (the host then drives each present node with the driver installed for it),
// wait until no such installation is pending, take a node's driver away
// before its node is uninstalled, and tell whether a node is driven.
// Requests are buffered; records are little-endian and the same for 32-bit
// and 64-bit callers.
#pragma once

#include <cstdint>

namespace plat::kernel {

inline constexpr char kPlugPlayUserDeviceName[] = "\\\\.\\PLUGPLAY";
inline constexpr wchar_t kPlugPlayDeviceName[] = L"\\Device\\PlugPlay";
inline constexpr wchar_t kPlugPlayLinkName[] = L"\\DosDevices\\PLUGPLAY";

constexpr std::uint32_t plugplay_code(std::uint32_t function) { return (0x22u << 16) | (function << 2); }

// No input: queues a re-enumeration of the whole tree and answers at once;
// it counts as pending until the host has run it.
inline constexpr std::uint32_t kPlugPlayReenumerate = plugplay_code(0x980);
// in u32 time-out in milliseconds (0xFFFFFFFF: none), out u32: 0 once nothing
// is pending, 258 when the time ran out first.
inline constexpr std::uint32_t kPlugPlayWaitNoPending = plugplay_code(0x981);
// in the node's instance id (NUL-terminated, at most kPlugPlayMaxInstanceId
// bytes with its NUL), out u32: 0 when no driver drives the node any more,
// 1 when the driver refused to let it go (it keeps it until the machine
// restarts). A node the host does not hold is refused.
inline constexpr std::uint32_t kPlugPlayReleaseNode = plugplay_code(0x982);
// in the node's instance id (as above), out u32: the NT status of the node:
// 0 while a driver drives it, else why the host could not drive it (the
// refusal of its driver's image, the failure of its start, ...). A node the
// host does not hold is refused.
inline constexpr std::uint32_t kPlugPlayNodeStatus = plugplay_code(0x983);

inline constexpr std::uint32_t kPlugPlayMaxInstanceId = 512;
inline constexpr std::uint32_t kPlugPlayReleased = 0;
inline constexpr std::uint32_t kPlugPlayKeptUntilRestart = 1;

}  // namespace plat::kernel
