// The secure-boot authenticator: decides whether a signed image is genuine, and meant for this
// device.
//
// It takes no lock. A context serves one authentication at a time, from pl_secboot_init_fuses on.
#pragma once

#include "secboot/hash_provider.h"
#include "x509/x509.h"

namespace ravix {

enum class Secboot {
  Ok = 0,
  Failed = 1,  // no memory, no context to start, or a refused exponent
  BadArgument = 2,
  BadAttestationKey = 3,
  BadAlgorithm = 4,
  ArithmeticFailed = 5,
  HashFailed = 6,
  HardwareFailed = 7,
  BadChainEncoding = 8,
  ChainRefused = 9,
  BadCertificateSignature = 10,
  ForeignRoot = 11,
  BadImageSignature = 12,
  WrongSoftwareType = 13,
  VersionTooOld = 14,
  WrongHardware = 15,
  BadDebugValue = 16,
  ProviderInitFailed = 0x11,
  ProviderDeinitFailed = 0x12,
};

// The device's identity.
struct pl_secboot_fuse_block {
  Sha256Digest root_digest{};
  uint64_t hardware_id = 0;
  bool use_hardware_identity = false;  // then only the root digest is taken from this block
  std::span<const uint32_t> trusted_tcgs;
  secx509_tcg_policy ecosystem;
};

struct pl_secboot_ctx {
  uint32_t magic = 0;
  pl_secboot_crypto_table provider{};
  std::optional<pl_secboot_fuse_block> identity;
};

struct pl_secboot_image_info {
  ByteView header;
  ByteView code;
  ByteView chain;
  ByteView signature;  // over the header and the code
  uint32_t software_type = 0;
  uint32_t minimum_version = 0;
};

struct pl_secboot_verified_info {
  uint64_t sw_id = 0;
  uint64_t hardware_id = 0;
  uint32_t debug = 0;
  ByteView code;
  uint32_t image_hash_length = 0;
  Sha256Digest image_hash{};
};

// Without a table the built-in provider is used.
[[nodiscard]] Secboot pl_secboot_init(const pl_secboot_crypto_table* provider,
                                      pl_secboot_ctx* context);
Secboot pl_secboot_deinit(pl_secboot_ctx* context);
[[nodiscard]] Secboot pl_secboot_init_fuses(pl_secboot_ctx* context,
                                            const pl_secboot_fuse_block& identity);
// `code_segment` is only passed on to the hardware getters.
[[nodiscard]] Secboot pl_secboot_authenticate(const pl_secboot_ctx* context, uint32_t code_segment,
                                              const pl_secboot_image_info* image,
                                              pl_secboot_verified_info* verified);

struct pl_secboot_ftbl {
  decltype(&pl_secboot_init) init;
  decltype(&pl_secboot_deinit) deinit;
  decltype(&pl_secboot_authenticate) authenticate;
  decltype(&pl_secboot_init_fuses) init_fuses;
};

Secboot pl_secboot_get_ftbl(pl_secboot_ftbl* table);

// The hash of `first` followed by `second`, which may be left out.
[[nodiscard]] Secboot pl_secboot_hash(const pl_secboot_ctx& context, HashAlgorithm algorithm,
                                      ByteView first, ByteView second, Sha256Digest& digest);
// Ok for the big-endian numbers 3 and 65537.
[[nodiscard]] Secboot pl_secboot_verify_exponent(ByteView exponent);

// This processor has no fuses for either: both read as zeros.
Secboot pl_secboot_hw_get_root_of_trust(uint32_t code_segment, Sha256Digest& digest);
Secboot pl_secboot_hw_get_kmc_hw_id(uint32_t code_segment, const pl_secboot_fuse_block& identity,
                                    uint64_t& hardware_id);

constexpr uint32_t ntohl(uint32_t value) { return __builtin_bswap32(value); }

inline constexpr uint32_t kSecbootMagic = 0x50425342;

}  // namespace ravix
