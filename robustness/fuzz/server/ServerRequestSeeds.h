// The server request fuzzer's seed programs, and the programs that make the
// files its file names become.
#pragma once

#include <cstdint>
#include <vector>

#include "robustness/fuzz/FuzzSupport.h"

std::vector<fuzz_support::SeedFile> ServerRequestSeeds();
std::vector<std::vector<std::uint8_t>> FileMakingPrograms();
