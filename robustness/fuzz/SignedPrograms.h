// Small programs of ours' form for the fuzzers that check signatures: an ELF
// header, the signature section and the section name table, signed after
// their "link" by the build's signing step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_support {

// The smallest program of ours' form, unsigned; with a version record naming
// its original file name when one is given.
std::vector<std::uint8_t> SmallProgram(const std::string& originalName = "");
// The small program signed by one of the test certificates ("maker",
// "foreign", ...); empty when the signing step failed.
std::vector<std::uint8_t> SignedSmallProgram(const std::string& signer, const std::string& originalName = "");

}  // namespace fuzz_support
