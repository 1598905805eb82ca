// X.509 certificates and the rules of a module's chain. Records point into the caller's bytes.
#pragma once

#include <optional>

#include "der.h"

namespace ravix {

enum class Secx509 { Ok = 0, BadChain = 1, Malformed = 3, BadArgument = 8, NotRsa = 9 };

enum class SignatureAlgorithm { Md5 = 0, Md2 = 1, Sha1 = 2, Sha256 = 3, Other = 4 };

inline constexpr size_t kMaxChainLength = 3;
inline constexpr size_t kMaxRsaSize = 256;
inline constexpr size_t kMaxExponentSize = 4;

// Bit n of the key usage extension is bit 8 - n here.
inline constexpr uint32_t kUsageDigitalSignature = 0x100;
inline constexpr uint32_t kUsageKeyCertSign = 0x08;

struct secx509_dn {
  uint32_t count = 0;  // of relative distinguished names
  ByteView content;
};

// Trusted code groups, both bounds included.
struct TcgRange {
  uint32_t low = 0;
  uint32_t high = UINT32_MAX;

  [[nodiscard]] bool contains(uint32_t tcg) const { return low <= tcg && tcg <= high; }
  [[nodiscard]] bool contains(TcgRange inner) const {
    return low <= inner.low && inner.high <= high;
  }
};

// Big-endian, without leading zeros.
struct RsaKey {
  ByteView modulus;
  ByteView exponent;
};

struct AuthorityKeyId {
  ByteView key_id;
  secx509_dn issuer;
  ByteView serial;
};

struct BasicConstraints {
  bool is_ca = false;
  std::optional<uint32_t> path_length;
};

struct secx509_cert {
  ByteView encoding;
  ByteView to_be_signed;

  uint32_t version = 0;  // 2 for X.509 v3
  ByteView serial;
  secx509_dn issuer;
  secx509_dn subject;
  uint32_t not_before = 0;  // nothing compares these with the time
  uint32_t not_after = 0;
  RsaKey key;
  secasn1_bit_string issuer_unique_id;
  secasn1_bit_string subject_unique_id;

  std::optional<AuthorityKeyId> authority_key_id;
  std::optional<ByteView> subject_key_id;
  std::optional<uint32_t> key_usage;
  std::optional<uint32_t> extended_key_usage;
  std::optional<BasicConstraints> basic_constraints;
  std::optional<TcgRange> tcg_range;

  SignatureAlgorithm signature_algorithm = SignatureAlgorithm::Other;
  ByteView signature;     // without leading zeros
  Sha256Digest digest{};  // the authenticator's
};

// The attestation certificate first, the root last.
struct secx509_cert_list {
  std::array<secx509_cert, kMaxChainLength> certificates;
  uint32_t count = 0;
};

enum class CodeHash { Unmarked = 0, Sha1 = 1, Sha256 = 2 };

// What the attestation certificate's subject says about the image.
struct secx509_ou_fields {
  uint64_t debug = 0;
  uint64_t sw_id = 0;
  uint64_t hw_id = 0;
  CodeHash code_hash = CodeHash::Unmarked;
};

struct secx509_check_params {
  static constexpr uint32_t kNoUsageOrPathChecks = 0;
  static constexpr uint32_t kAnyUsage = UINT32_MAX;

  uint32_t required_usage;
  uint32_t end_index;
};

struct secx509_tcg_policy {
  bool ecosystem = false;  // enables the other two
  TcgRange range;          // a module whose range lies within it needs no group of the device's
  std::span<const uint32_t> blacklist;
};

[[nodiscard]] Secx509 pl_pbl_secx509_parse_cert_buffer(ByteView chain, secx509_cert_list& list,
                                                       secx509_ou_fields* ou);
// The certificate at the start of `bytes`.
[[nodiscard]] Secx509 pl_pbl_secx509_parse_certificate(ByteView bytes, secx509_cert& certificate,
                                                       secx509_ou_fields* ou);

// Names, identifiers, usages and constraints; not the signatures.
[[nodiscard]] Secx509 pl_pbl_secx509_check_cert_list(const secx509_cert_list& list,
                                                     const secx509_check_params& params);
[[nodiscard]] Secx509 pl_pbl_secx509_verify_tcg(const secx509_cert_list& list,
                                                std::span<const uint32_t> device_tcgs,
                                                const secx509_tcg_policy& policy);

}  // namespace ravix
