// The display support library as its binder sees it: registration with its
// knobs, memory-only surfaces, locks, and the display functions' answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/support/dorv_entries.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/loader/library.h"
#include "platform/win/registry/profile.h"

namespace {

using namespace dorv;

// The library is loaded fresh for each test, and only two exported entry points are looked up.
// Every other function is reached through the table that RegisterInterfaceEx fills.
class DorvLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = plat::load_library(kLibraryName);
    ASSERT_NE(module_, nullptr);
    register_ = reinterpret_cast<DorvRegisterInterfaceExFn>(plat::get_proc_address(module_, "RegisterInterfaceEx"));
    unregister_ =
        reinterpret_cast<DorvUnregisterInterfaceExFn>(plat::get_proc_address(module_, "UnregisterInterfaceEx"));
    ASSERT_TRUE(register_ && unregister_);
  }
  void TearDown() override { plat::free_library(module_); }
  // Knobs go into the "Knobs" section of dorv.ini in the scoped machine's folder. The second test
  // shows that each Register call sees the knobs written before it.
  void Knob(const char* key, const char* value) {
    plat::write_private_profile_string("Knobs", key, value, machine_.path("dorv.ini").c_str());
  }
  // The record is zeroed so slots from an earlier call can't survive. sizeAndVersion carries the
  // size in and comes back as the version.
  std::uint32_t Register() {
    record_ = DorvInterface{};
    record_.sizeAndVersion = kDorvInterfaceSize;
    return register_(&record_);
  }
  template <typename Fn>
  Fn Slot(std::size_t slot) {
    return reinterpret_cast<Fn>(record_.functions[slot]);
  }

  plat::testing::ScopedMachine machine_;
  plat::ModuleHandle module_ = nullptr;
  DorvRegisterInterfaceExFn register_ = nullptr;
  DorvUnregisterInterfaceExFn unregister_ = nullptr;
  DorvInterface record_{};
};

TEST_F(DorvLibrary, SurfacesLieInMemoryWithLinesOf32PixelsOrInRegisteredMemory) {
  ASSERT_EQ(Register(), kDorvOk);
  EXPECT_EQ(record_.sizeAndVersion, kDorvInterfaceVersion);
  std::uint64_t surface = 0;
  // A width of 33 rounds up to 64 pixels at 3 bytes each, which gives the pitch of 192 checked
  // below.
  ASSERT_EQ(Slot<DorvCreateSurfaceFn>(kDorvCreateSurface)(0x4001, 11, 33, 4, 0, &surface), kDorvOk);  // RGB888
  std::uint32_t pitch = 0, kind = 7;
  ASSERT_EQ(Slot<DorvGetWordFn>(kDorvGetSurfacePitch)(surface, &pitch), kDorvOk);
  EXPECT_EQ(pitch, 64u * 3);
  ASSERT_EQ(Slot<DorvGetWordFn>(kDorvGetSurfaceKind)(surface, &kind), kDorvOk);
  EXPECT_EQ(kind, kDorvSurfacePlain);
  std::uint64_t first = 0;
  ASSERT_EQ(Slot<DorvLockSurfaceFn>(kDorvLockSurface)(surface, &first), kDorvOk);
  // The memset covers all 4 lines of 192 bytes.
  std::memset(reinterpret_cast<void*>(first), 0x5A, pitch * 4);  // the whole surface is usable
  EXPECT_EQ(Slot<DorvHandleFn>(kDorvUnlockSurface)(surface), kDorvOk);
  // The second unlock and the second release both fail, so lock state and validity are tracked per
  // handle.
  EXPECT_EQ(Slot<DorvHandleFn>(kDorvUnlockSurface)(surface), kDorvErrorNotLocked);
  EXPECT_EQ(Slot<DorvHandleFn>(kDorvReleaseSurface)(surface), kDorvOk);
  EXPECT_EQ(Slot<DorvHandleFn>(kDorvReleaseSurface)(surface), kDorvErrorBadObject);

  // Registered memory holds a packed surface from its first byte.
  std::vector<std::uint8_t> memory(10 * 2 * 3);
  std::uint64_t registered = 0;
  ASSERT_EQ(Slot<DorvRegisterMemoryFn>(kDorvRegisterMemory)(reinterpret_cast<std::uintptr_t>(memory.data()),
                                                            memory.size(), &registered),
            kDorvOk);
  std::uint64_t overlay = 0;
  ASSERT_EQ(Slot<DorvCreateOverlayFn>(kDorvCreateOverlay)(0, &overlay), kDorvOk);
  // At 2 bytes per pixel, 10 pixels give 20-byte lines. Four lines need 80 of the 60 registered
  // bytes and are refused; three lines fit exactly.
  EXPECT_EQ(Slot<DorvCreateOverlaySurfaceFn>(kDorvCreateOverlaySurface)(overlay, 0x4002, 12, 10, 4, registered,
                                                                          &surface),
            kDorvErrorMemoryTooSmall);
  ASSERT_EQ(Slot<DorvCreateOverlaySurfaceFn>(kDorvCreateOverlaySurface)(overlay, 0x4002, 12, 10, 3, registered,
                                                                          &surface),
            kDorvOk);
  ASSERT_EQ(Slot<DorvGetWordFn>(kDorvGetSurfacePitch)(surface, &pitch), kDorvOk);
  // The pitch is packed at 20 and not rounded to 32 pixels as it is for plain surfaces.
  EXPECT_EQ(pitch, 20u);
  ASSERT_EQ(Slot<DorvLockSurfaceFn>(kDorvLockSurface)(surface, &first), kDorvOk);
  EXPECT_EQ(first, reinterpret_cast<std::uintptr_t>(memory.data()));
  // Format 101 is refused as unsupported, and a width of 0 is refused as invalid.
  EXPECT_EQ(Slot<DorvCreateSurfaceFn>(kDorvCreateSurface)(0, 101, 4, 4, 0, &surface), kDorvErrorUnsupportedFormat);
  EXPECT_EQ(Slot<DorvCreateSurfaceFn>(kDorvCreateSurface)(0, 1, 0, 4, 0, &surface), kDorvErrorInvalidParams);
  char text[64];
  ASSERT_EQ(Slot<DorvGetErrorTextFn>(kDorvGetErrorText)(kDorvErrorUnsupportedFormat, text, sizeof text), kDorvOk);
  EXPECT_EQ(std::string(text), "Dorv error 1016: display format not supported");

  // Register replaced the size with the version, so the size is set again before unregistering.
  record_.sizeAndVersion = kDorvInterfaceSize;
  EXPECT_EQ(unregister_(&record_), kDorvOk);
  // Unregistering empties the function table.
  EXPECT_EQ(record_.functions[kDorvCreateSurface], nullptr);
}

TEST_F(DorvLibrary, KnobsChangeWhatTheLibraryAnswers) {
  // A failing register status leaves the table empty, as the next check shows.
  Knob("RegisterStatus", "1010");
  EXPECT_EQ(Register(), kDorvErrorNoHardware);
  EXPECT_EQ(record_.functions[kDorvCreateSurface], nullptr);
  Knob("RegisterStatus", "0");
  Knob("InterfaceVersion", "99");
  // The test expects the pitch and memory-registration slots among those left empty, while the
  // lock slot stays filled.
  Knob("MissingSlots", "13, 27");
  Knob("OverlayStatus", "0x43C");
  Knob("SurfaceKind", "1");
  ASSERT_EQ(Register(), kDorvOk);
  EXPECT_EQ(record_.sizeAndVersion, 99u);
  EXPECT_EQ(record_.functions[kDorvGetSurfacePitch], nullptr);
  EXPECT_EQ(record_.functions[kDorvRegisterMemory], nullptr);
  EXPECT_NE(record_.functions[kDorvLockSurface], nullptr);
  std::uint64_t overlay = 0, surface = 0;
  ASSERT_EQ(Slot<DorvCreateOverlayFn>(kDorvCreateOverlay)(3, &overlay), kDorvOk);
  EXPECT_EQ(Slot<DorvCreateOverlaySurfaceFn>(kDorvCreateOverlaySurface)(overlay, 0, 1, 8, 8, 0, &surface),
            kDorvErrorNoOverlay);
  ASSERT_EQ(Slot<DorvCreateSurfaceFn>(kDorvCreateSurface)(0, 1, 8, 8, 0, &surface), kDorvOk);
  std::uint32_t kind = 0;
  ASSERT_EQ(Slot<DorvGetWordFn>(kDorvGetSurfaceKind)(surface, &kind), kDorvOk);
  EXPECT_EQ(kind, kDorvSurfaceFlipping);
  // Any size other than the library's own is refused with invalid params.
  Knob("InterfaceSize", "64");
  EXPECT_EQ(Register(), kDorvErrorInvalidParams);
}

}  // namespace
