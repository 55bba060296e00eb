/*
 * Passes board-model log lines to the machine log as module "board", tagged with the caller's bare
 * file name.
 */
#include "platform/board/pci/board_log.h"

#include <string>

#include "platform/support/machine_log.h"

namespace plat::board {

void board_log(std::uint32_t level, std::string_view text, const char* file, int line) {
  const std::string path = file;
  // With no slash, npos + 1 wraps to 0 and the whole path is kept.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  plat::support::append_log_line(level, "board", name.c_str(), line, text);
}

}  // namespace plat::board
