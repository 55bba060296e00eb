// Binding of the SDK's API library "QelApi.dll": seventeen entries taken by
// name. Each is reached through a wrapper of its own name, which loads the
// library on first use when nobody tried yet, and which logs a missing entry
// by name and answers 86 (0 for the lock, unlock, process id and local server
// entries).
#pragma once

#include <cstdint>

#include "platform/sdk/qelapi.h"

inline constexpr char kQelApiDefaultLabel[] = "QelApi Loader";

// Binds the library already in the process (label: the loader's name in the
// log lines, kept when given): true when it is there. Once per process, until
// the unload: a second attempt answers false.
bool BindQelApi(const char* label);
// Loads the library by name, then binds it.
bool LoadQelApi();
// Frees the library when this binding loaded it; forgets every entry.
void UnloadQelApi();

std::uint32_t QelManSendAnswer(void* message);
std::uint32_t QelManInstallPortServer(std::uint32_t server, qelapi::QelPortServerHandler handler,
                                      std::uint32_t shared);
std::uint32_t QelManUninstallPortServer(std::uint32_t server);
std::uint32_t QelManNewPort(std::uint32_t port, std::uint32_t server);
std::uint32_t QelManFreePort(std::uint32_t port);
std::int32_t QelManLock();
std::int32_t QelManUnlock();
std::uint32_t QelManGetPortAddress(std::uint32_t port, std::uint32_t* address);
std::uint32_t QelManAddServerToDatabase(const char* name, std::uint32_t address);
std::uint32_t QelManSetServerAccessible(const char* name, std::uint32_t address, std::uint8_t accessible);
std::uint32_t QelManGetSetting(std::uint32_t id, void* value, std::uint32_t size);
std::uint32_t QelManGetProcessID();
std::uint32_t QelManFreeContigBuffer(void* address);
std::uint32_t QelManAllocContigBufferEx(std::uint32_t size, std::uint32_t lowest, std::uint32_t highest,
                                        std::uint64_t alignment, qelmem::QelMemContigBuffer* out);
std::uint32_t QelManGetServerByName(const char* name, qelapi::QelServerHandle* server);
std::uint32_t QelManGetLocalServer();
std::uint32_t QelManGetLocalServerForVkm();
