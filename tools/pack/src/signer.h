// Digests, and the signature and certificate chain of a hash segment.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <span>

#include "pack/pack.h"

namespace ravix::pack {

inline constexpr size_t kDigestSize = 32;

Bytes sha256(std::span<const uint8_t> data);

class Signer {
 public:
  explicit Signer(const std::filesystem::path& keys);

  [[nodiscard]] size_t hash_segment_size(size_t digest_count) const;
  // A header, the digest table, the signature of those two, and the chain.
  [[nodiscard]] Bytes make_hash_segment(const Bytes& digests) const;

 private:
  [[nodiscard]] Bytes sign(const Bytes& image) const;

  std::shared_ptr<EVP_PKEY> key_;
  Bytes chain_;  // attestation, CA and root, in DER
  uint64_t software_id_ = 0;
  uint64_t hardware_id_ = 0;
};

}  // namespace ravix::pack
