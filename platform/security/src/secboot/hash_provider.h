// The authenticator's source of hashes. A device with a hash engine supplies its own table.
#pragma once

#include "security/sha.h"

namespace ravix {

enum class HashAlgorithm { Sha1 = 1, Sha256 = 2 };

constexpr size_t digest_size(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Sha1 ? kSha1Size : kSha256Size;
}

enum class CeML { Ok = 0, NoMemory = 1, BadArgument = 2 };

struct ceml_handle;  // the provider's own
using ceml_iovec = ByteView;
using ceml_iovec_list = std::span<const std::span<uint8_t>>;

struct pl_secboot_crypto_table {
  CeML (*init)();
  CeML (*deinit)();
  CeML (*hash_init)(ceml_handle** handle, HashAlgorithm algorithm);
  CeML (*hash_deinit)(ceml_handle** handle);
  CeML (*hash_update)(ceml_handle* handle, std::span<const ceml_iovec> input);
  CeML (*hash_final)(ceml_handle* handle, ceml_iovec_list output);
  CeML (*hash_atomic)(ceml_handle* handle, std::span<const ceml_iovec> input,
                      ceml_iovec_list output);
};

// The built-in provider. It takes exactly one input vector, which is not empty, and writes the
// digest to the first output vector.
CeML PL_CeMLInit();
CeML PL_CeMLDeInit();
CeML PL_CeMLHashInit(ceml_handle** handle, HashAlgorithm algorithm);
CeML PL_CeMLHashDeInit(ceml_handle** handle);
CeML PL_CeMLHashUpdate(ceml_handle* handle, std::span<const ceml_iovec> input);
CeML PL_CeMLHashFinal(ceml_handle* handle, ceml_iovec_list output);
CeML PL_CeMLHashAtomic(ceml_handle* handle, std::span<const ceml_iovec> input,
                       ceml_iovec_list output);

}  // namespace ravix
