/*
 * Builds firmware files for the tool and the tests. A deterministic pseudo-random payload is
 * wrapped into a bitstream by plat::board::bitstream_build, may have one bit flipped, and is then
 * framed by a CbhHeader in front, a CbhFlashRecord behind, or both, as recipe.form selects. Both
 * checksums are taken from the final image, after any flip, so a corrupted file still matches its
 * own header and record. default_firmware_recipe supplies per-kind starting values, and
 * write_firmware_file puts the bytes on disk.
 */
#include "tools/mkfirmware/firmware_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/user/firmware/Cbh.h"

namespace mkfirmware {

using plat::board::FpgaKind;

namespace {

// Flash sections the firmware of each kind belongs to, and the design ids
// the board's own firmware of that kind reports.
std::uint16_t section_of(FpgaKind fpga) {
  switch (fpga) {
    case FpgaKind::kMain: return 1;
    case FpgaKind::kXio: return 2;
    case FpgaKind::kExpansion: return 3;
  }
  // Reached only for an FpgaKind value that no case lists, which gives component id 0.
  return 0;
}

std::uint32_t design_id_of(FpgaKind fpga) { return fpga == FpgaKind::kMain ? 0x227 : 0x001; }

// Design data: deterministic, so two files made from one recipe are equal.
std::vector<std::uint8_t> make_payload(const FirmwareRecipe& recipe) {
  std::vector<std::uint8_t> payload(recipe.payload_size);
  // The seed uses the raw recipe.design_version, not design_version_of, so a recipe left at 0 is
  // seeded by 0 here even though its bitstream reports the product version.
  std::uint32_t state = recipe.design_id * 2654435761u ^ recipe.design_version ^ 0x9E3779B9u;
  for (std::uint8_t& b : payload) {
    // A 32-bit linear congruential step that wraps modulo 2^32. The high byte is kept because the
    // low bits of such a step repeat with short periods. A payload_size of 0 yields an empty
    // payload.
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return payload;
}

// Without its own version word, the design reports the product version.
std::uint32_t design_version_of(const FirmwareRecipe& recipe) {
  if (recipe.design_version != 0) return recipe.design_version;
  const CbhVersion& v = recipe.version;
  return (std::uint32_t{v.major} << 24) | (std::uint32_t{v.minor} << 16) | (std::uint32_t{v.third} << 8) |
         (v.build & 0xFFu);
}

void corrupt_image(std::vector<std::uint8_t>& image, const FirmwareRecipe& recipe) {
  // The payload is taken to start after the preamble, sync and header of the built bitstream.
  const std::size_t payload_start =
      plat::board::kBitstreamPreambleSize + plat::board::kBitstreamSync.size() + plat::board::kBitstreamHeaderSize;
  // This is the payload's middle byte. With the default size of 4096 it is payload_start + 2048.
  const std::size_t at = payload_start + recipe.payload_size / 2;
  // An image shorter than that offset is left unchanged.
  if (at < image.size()) image[at] ^= 0x01;
}

std::uint32_t byte_sum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  // The size is cast to 32 bits for the checksum call.
  Cbh_ByteSum(data.data(), static_cast<std::uint32_t>(data.size()), &sum);
  return sum;
}

std::uint32_t word_sum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  Cbh_WordSum(data.data(), static_cast<std::uint32_t>(data.size()), &sum);
  return sum;
}

void append(std::vector<std::uint8_t>& file, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  file.insert(file.end(), p, p + size);
}

}  // namespace

FirmwareRecipe default_firmware_recipe(FpgaKind fpga) {
  FirmwareRecipe recipe;
  recipe.fpga = fpga;
  recipe.version = CbhVersion{0, 0, 0, 1};
  recipe.component_id = section_of(fpga);
  recipe.design_id = design_id_of(fpga);
  // The firmware id is the design id, e.g. 0x227 for kMain.
  recipe.firmware_id = recipe.design_id;
  recipe.created = CbhDate{0, 12, 1, 6, 2021};
  recipe.modified = recipe.created;
  recipe.comment = fpga == FpgaKind::kMain  ? "Tramond-CL_RZ6"
                 : fpga == FpgaKind::kXio ? "Tramond-CL_RZ6 XIO"
                                          : "Tramond-CL_RZ6 Expansion IPU";
  return recipe;
}

std::vector<std::uint8_t> make_firmware_image(const FirmwareRecipe& recipe) {
  const std::vector<std::uint8_t> payload = make_payload(recipe);
  const plat::board::BitstreamDesign design{recipe.fpga, recipe.design_id, design_version_of(recipe)};
  std::vector<std::uint8_t> image = plat::board::bitstream_build(design, payload);
  if (recipe.corrupt) corrupt_image(image, recipe);
  return image;
}

CbhHeader make_firmware_header(const FirmwareRecipe& recipe, std::span<const std::uint8_t> image) {
  CbhHeader header{};
  // Copies the magic bytes only; no terminator is added.
  std::memcpy(header.magic, kCbhMagic.data(), kCbhMagic.size());
  header.headerVersion = recipe.header_version;
  header.headerSize = kCbhHeaderSize;
  header.creationDate = recipe.created;
  header.modifyDate = recipe.modified;
  header.productVersion = recipe.version;
  header.productId = recipe.product_id;
  header.componentId = recipe.component_id;
  header.compatibilityVersion = recipe.compatibility_version;
  header.firmwareId = recipe.firmware_id;
  // The header's checksum covers the image alone, not the header itself.
  header.firmwareChecksum = byte_sum(image);
  header.firmwareSize = static_cast<std::uint32_t>(image.size());
  header.optionBits = recipe.option_bits;
  // The header starts zeroed and at most kCbhCommentSize - 1 characters are copied, so the last
  // byte stays zero and a longer comment is cut short.
  std::strncpy(header.comment, recipe.comment.c_str(), kCbhCommentSize - 1);
  return header;
}

CbhFlashRecord make_firmware_record(const FirmwareRecipe& recipe, std::span<const std::uint8_t> image) {
  CbhFlashRecord record{};
  record.word1 = recipe.firmware_id;
  std::strncpy(record.comment, recipe.comment.c_str(), kCbhRecordCommentSize - 1);
  // The record holds only the low 16 bits of option_bits.
  record.optionBits = static_cast<std::uint16_t>(recipe.option_bits);
  record.day = recipe.created.day;
  record.month = recipe.created.month;
  record.year = recipe.created.year;
  record.hour = recipe.created.hour;
  record.minute = recipe.created.minute;
  // Packs the version as a decimal number, so 1.2.3 gives 1023. The build part is dropped, and the
  // cast wraps any value above 65535.
  record.version = static_cast<std::uint16_t>(recipe.version.major * 1000 + recipe.version.minor * 10 + recipe.version.third);
  record.headerVersion = recipe.header_version;
  // The record uses the word sum, unlike the header, which uses the byte sum.
  record.firmwareChecksum = word_sum(image);
  record.firmwareSize = static_cast<std::uint32_t>(image.size());
  return record;
}

std::vector<std::uint8_t> make_firmware_file(const FirmwareRecipe& recipe) {
  const std::vector<std::uint8_t> image = make_firmware_image(recipe);
  std::vector<std::uint8_t> file;
  // Only kRecord leaves out the header and only kHeader leaves out the record, so kHeaderAndRecord
  // gets both around the image.
  if (recipe.form != FirmwareForm::kRecord) {
    const CbhHeader header = make_firmware_header(recipe, image);
    append(file, &header, sizeof header);
  }
  file.insert(file.end(), image.begin(), image.end());
  if (recipe.form != FirmwareForm::kHeader) {
    const CbhFlashRecord record = make_firmware_record(recipe, image);
    append(file, &record, sizeof record);
  }
  return file;
}

bool write_firmware_file(const std::string& path, const FirmwareRecipe& recipe, std::string* error) {
  const std::vector<std::uint8_t> file = make_firmware_file(recipe);
  // The deleter closes the file on every return path.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> out(std::fopen(path.c_str(), "wb"));
  // error is written only on failure, so it must be non-null whenever a failure can occur.
  if (!out) {
    *error = "cannot create " + path;
    return false;
  }
  // The flush is checked so that errors from buffered writes are reported here as write failures.
  if (std::fwrite(file.data(), 1, file.size(), out.get()) != file.size() || std::fflush(out.get()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace mkfirmware
