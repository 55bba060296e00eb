// A fresh machine for a measurement of stavro-bench: a kernel host with the
// driver and one simulated board per model named, their register maps
// built, and this program as a client of the control device. device() is
// null when any of that failed.
#pragma once

#include <string>
#include <vector>

#include "driver/kernel/records/YatIoctl.h"
#include "driver/kernel/tests/transfer_setup.h"
#include "platform/testing/kernel_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win/devices/device.h"

namespace stavro_bench {

class BenchMachine {
 public:
  explicit BenchMachine(const std::vector<std::string>& boards) : host_(boards) {
    if (!host_.ready()) return;
    device_ = plat::open_device("\\\\.\\STAVRO");
    for (std::uint32_t board = 0; device_ != plat::kNullHandle && board < boards.size(); ++board) {
      const YatIocHeader header{YAT_IOC_TARGET_BOARD, board};
      if (transfer_test::Send(device_, YAT_IOCTRL_INIT_RESOURCE_MANAGER, &header, sizeof header) == 0) continue;
      plat::close_device(device_);
      device_ = plat::kNullHandle;
    }
  }
  ~BenchMachine() {
    if (device_ != plat::kNullHandle) plat::close_device(device_);
    host_.stop();
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;

  plat::Handle device() const { return device_; }

 private:
  plat::testing::ScopedMachine machine_;
  plat::testing::KernelHostProcess host_;
  plat::Handle device_ = plat::kNullHandle;
};

}  // namespace stavro_bench
