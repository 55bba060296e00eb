// The windows' tests: `varnis_windows_tests <class> [Qt Test options]` runs
// one class on a machine of its own (settings, paths).
#include <QApplication>
#include <cstdio>
#include <vector>

#include "devmgr/windows/tests/window_test_support.h"
#include "platform/testing/machine_fixture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <test class> [Qt Test options]\n", argv[0]);
    return 2;
  }
  plat::testing::ScopedMachine machine;
  QApplication application(argc, argv);
  // Qt Test sees the program's name and the options after the class.
  std::vector<char*> arguments{argv[0]};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  return window_test::Run(argv[1], static_cast<int>(arguments.size()), arguments.data());
}
