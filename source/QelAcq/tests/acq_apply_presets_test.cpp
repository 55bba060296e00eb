// Every device of every board preset of the detection tests that the start
// initialised applies its default parameters to its board through the real road.
#include <string>

#include "source/QelAcq/tests/acq_apply_fixture.h"
#include "source/QelAcq/tests/acq_preset_cases.h"

namespace acq_device_test {
namespace {

// The board library's packer cannot yet arrange 8 parallel taps of 10 bits
// (the 8-tap 10-bit device's default layout, "What the system does not do
// yet" in the top README); that device is left out here.
bool PackerCannotArrange(const DetectionCase& c) { return c.preset.firmwareOptions == 0x4000; }

TEST_F(AcqApply, EveryPresetsDevicesApplyTheirDefaults) {
  StartBoards(DetectionPresets());
  ChildProcess& h = ApplyHelper();
  for (std::size_t b = 0; b < DetectionCases().size(); ++b) {
    const DetectionCase& c = DetectionCases()[b];
    if (PackerCannotArrange(c)) continue;
    for (const std::uint32_t slot : OpenableSlots(c)) {
      const std::string device = std::to_string(b) + " " + std::to_string(slot);
      EXPECT_EQ(Ask(h, "open " + device), "0x0") << c.description << ", slot " << slot;
      EXPECT_EQ(Ask(h, "applyall " + device), "0x0") << c.description << ", slot " << slot;
      EXPECT_EQ(Ask(h, "close " + device), "0x0") << c.description << ", slot " << slot;
    }
  }
}

}  // namespace
}  // namespace acq_device_test
