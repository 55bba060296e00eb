// Pixel-processor requests on the road of the SDK's users: preset boards
// (board 0 a "Dual" board whose firmware holds the processing design: the
// flat-field unit and EEPROM byte 82 bit 3; board 1 a factory "Full" board
// without one) and client processes of "QelApi.dll" (quillet-helper-pixpro)
// whose requests reach their own board server.
#pragma once

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sdk/qelapi.h"
#include "platform/win/registry/registry.h"
#include "source/QelAPI/QelHandle.h"
#include "source/QelAcq/tests/acq_device_fixture.h"
#include "source/QelLut/tests/lut_road_fixture.h"

namespace pixpro_road {

using acq_device_test::BoardPreset;
using lut_road::Answer;
using lut_road::kMono8;
using lut_road::Server;
using lut_road::Words;
using plat::testing::ChildProcess;
using road_test::Quad;
using road_test::Word;
using namespace std::chrono_literals;

inline BoardPreset ProcessingBoard() {
  BoardPreset preset = acq_device_test::Factory("FolvantX4Dual");
  preset.firmwareOptions = 0x8;  // the flat-field unit
  preset.bytes = {{82, 0x08}};   // every processing kind
  return preset;
}

class PixProRoad : public acq_device_test::AcqDevices {
 protected:
  void SetUp() override {
    AcqDevices::SetUp();
    plat::RegistryKey* key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::RegistryRoot::kLocalMachine, qelapi::kModulesKey, &key), 0u);
    const char module[] = "Ormel.VKM";
    plat::reg_set_value(key, "Tramond-CL_RZ6", plat::kRegSz, module, sizeof module);
    plat::reg_close_key(key);
  }
  void TearDown() override {
    clients_.clear();
    AcqDevices::TearDown();
  }
  void StartProcessingBoards() { StartBoards({ProcessingBoard(), acq_device_test::Factory("FolvantX4Full")}); }

  // A client that opened the SDK ("open"), serves its boards itself ("host"),
  // or sends its requests to another process's server ("").
  ChildProcess& Client(const std::string& how = "open") {
    clients_.push_back(std::make_unique<ChildProcess>("quillet-helper-pixpro", std::vector<std::string>{}));
    EXPECT_EQ(clients_.back()->read_line(60s), "ready");
    if (!how.empty()) {
      EXPECT_EQ(Ask(*clients_.back(), how), how + " 0");
    }
    return *clients_.back();
  }
  static Answer Send(ChildProcess& client, std::uint32_t command, const std::string& hex, std::uint32_t board = 0) {
    return lut_road::SendRequest(client, command, hex, board);
  }
  // Device `device` of the board opened by the client; the test fails when it is not.
  static std::string Open(ChildProcess& client, std::uint32_t device = 0, std::uint32_t board = 0) {
    const Answer opened = Send(client, 19000, Server(board) + Word(device), board);
    EXPECT_EQ(opened.status, 0u) << device;
    return opened.status == 0 ? opened.Handle() : std::string(64, '0');
  }
  static std::uint32_t Prm(ChildProcess& client, const std::string& pixpro, std::uint32_t id) {
    const Answer value = Send(client, 19005, pixpro + Word(id));
    EXPECT_EQ(value.status, 0u) << std::hex << id;
    return value.status == 0 ? value.WordAt(0) : 0xFFFFFFFF;
  }
  static std::uint32_t Unit(std::uint32_t unit, std::uint32_t index, bool indexRegister, int board = 0) {
    std::uint32_t value = 0;
    EXPECT_EQ(plat::testing::board_control_peek_processing(board, unit, index, indexRegister, &value),
              plat::board::kControlOk);
    return value;
  }

  std::vector<std::unique_ptr<ChildProcess>> clients_;
};

}  // namespace pixpro_road
