/*
 * Prepares boards before the kernel host starts. factory_startup derives a model's factory
 * start-up from its preset, and preset_board stores a start-up under the machine's boards/<index>
 * path.
 */
#include "platform/testing/board_startup.h"

#include "platform/board/pci/presets.h"
#include "platform/win/machine/machine.h"

namespace plat::testing {

namespace {

const plat::board::BoardPreset& preset_of(const std::string& model) {
  const plat::board::BoardPreset* preset = plat::board::find_preset(model);
  return preset != nullptr ? *preset : *plat::board::find_preset("FolvantX4Full");
}

}  // namespace

plat::board::BoardStartup factory_startup(const std::string& model, int index) {
  return plat::board::board_factory_startup(preset_of(model), index);
}

bool preset_board(const std::string& model, int index, const plat::board::BoardStartup& startup) {
  const plat::board::BoardPreset* preset = plat::board::find_preset(model);
  // Unlike factory_startup there is no fallback here: an unknown model or a negative index stores
  // nothing and gives false.
  if (preset == nullptr || index < 0) return false;
  return plat::board::board_store_startup(plat::machine_path("boards/" + std::to_string(index)), *preset, startup);
}

}  // namespace plat::testing
