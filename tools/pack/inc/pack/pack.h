// Turns an x86-64 shared object into a Ravix module: an ELF32 file, signed or statically hashed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ravix::pack {

using Bytes = std::vector<uint8_t>;

// Its text says plainly what could not be done.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Module {
  Bytes file;
  Bytes digests;  // the SHA-256 of each program header's bytes
  std::vector<std::string> warnings;
};

// `keys` holds attestation.key, attestation.pem, ca.pem and root.pem, as scripts/make-keys writes
// them.
Module pack_signed(Bytes shared_object, const std::filesystem::path& keys);
Module pack_unsigned(Bytes shared_object);

// The device configuration that lets an unsigned module load under the file name `name`.
std::string static_hashes_json(const Module& module, std::string_view name);

Bytes read_file(const std::filesystem::path& path);
// Replaces the file in one step, so that a reader never sees half of it.
void write_file(const std::filesystem::path& path, const Bytes& contents);

}  // namespace ravix::pack
