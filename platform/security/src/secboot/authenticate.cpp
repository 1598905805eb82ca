#include <algorithm>

#include "base/log.h"
#include "big_endian.h"
#include "secboot/rsa.h"
#include "secboot/secboot.h"

namespace ravix {
namespace {

constexpr size_t kMaxChainSize = 0x2000;
constexpr size_t kAttestationIndex = 0;
constexpr size_t kCaIndex = 1;
constexpr size_t kRootIndex = 2;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5c;
constexpr std::array<uint32_t, 3> kAllowedDebugValues = {0, 2, 3};
constexpr uint32_t kSoftwareVersionShift = 32;  // the version is the software id's upper word

// A root, and the signed part of a CA under it, whose link needs no RSA check. This image knows
// none: no certificate has a digest of zeros.
constexpr Sha256Digest pl_xo_root_hash{};
constexpr std::array<uint8_t, kSha1Size> pl_xo_ca_hash{};

bool is_range(ByteView bytes) {
  const auto start = reinterpret_cast<uintptr_t>(bytes.data());
  return start != 0 && start + bytes.size() > start;
}

bool is_usable(const pl_secboot_image_info& image) {
  return is_range(image.header) && is_range(image.code) && is_range(image.chain) &&
         is_range(image.signature) && image.chain.size() <= kMaxChainSize &&
         image.signature.size() <= kMaxRsaSize;
}

std::optional<HashAlgorithm> signature_hash(const secx509_cert& certificate) {
  if (certificate.signature_algorithm == SignatureAlgorithm::Sha1) return HashAlgorithm::Sha1;
  if (certificate.signature_algorithm == SignatureAlgorithm::Sha256) return HashAlgorithm::Sha256;
  return std::nullopt;
}

bool is_signed_by(const secx509_cert& certificate, const RsaKey& key) {
  const std::optional<HashAlgorithm> hash = signature_hash(certificate);
  return hash && key.modulus.size() == kMaxRsaSize &&
         pl_secboot_verify_exponent(key.exponent) == Secboot::Ok &&
         verify_rsa(key, certificate.signature, digest_info(*hash),
                    ByteView(certificate.digest).first(digest_size(*hash))) == Secboot::Ok;
}

class Authentication {
 public:
  Authentication(const pl_secboot_ctx& context, uint32_t code_segment,
                 const pl_secboot_image_info& image, pl_secboot_verified_info& verified)
      : context_(context), code_segment_(code_segment), image_(image), verified_(verified) {}

  Secboot run() {
    using Self = Authentication;
    for (const auto step :
         {&Self::choose_identity, &Self::parse_chain, &Self::check_software,
          &Self::digest_certificates, &Self::check_chain_rules, &Self::verify_chain,
          &Self::check_device, &Self::verify_image, &Self::accept}) {
      if (const Secboot result = (this->*step)(); result != Secboot::Ok) return result;
    }
    return Secboot::Ok;
  }

 private:
  Secboot choose_identity();
  Secboot parse_chain();
  Secboot check_software();
  Secboot digest_certificates();
  Secboot check_chain_rules();
  Secboot verify_chain();
  Secboot check_device();
  Secboot verify_image();
  Secboot accept();

  [[nodiscard]] bool has_known_ca() const;
  bool hash(HashAlgorithm algorithm, ByteView first, ByteView second, Sha256Digest& digest) const {
    return pl_secboot_hash(context_, algorithm, first, second, digest) == Secboot::Ok;
  }
  bool keyed_round(HashAlgorithm algorithm, uint64_t key, uint8_t pad, Sha256Digest& digest) const;

  const pl_secboot_ctx& context_;
  const uint32_t code_segment_;
  const pl_secboot_image_info& image_;
  pl_secboot_verified_info& verified_;
  pl_secboot_fuse_block identity_;
  secx509_cert_list chain_;
  secx509_ou_fields ou_;
};

Secboot Authentication::choose_identity() {
  const auto& installed = context_.identity;
  if (installed && !installed->use_hardware_identity) {
    identity_ = *installed;
    return Secboot::Ok;
  }
  if (installed) {
    identity_.root_digest = installed->root_digest;
  } else if (pl_secboot_hw_get_root_of_trust(code_segment_, identity_.root_digest) != Secboot::Ok) {
    return Secboot::HardwareFailed;
  }
  const Secboot result =
      pl_secboot_hw_get_kmc_hw_id(code_segment_, identity_, identity_.hardware_id);
  return result == Secboot::Ok ? result : Secboot::HardwareFailed;
}

Secboot Authentication::parse_chain() {
  return pl_pbl_secx509_parse_cert_buffer(image_.chain, chain_, &ou_) == Secx509::Ok
             ? Secboot::Ok
             : Secboot::BadChainEncoding;
}

// The software id is the version above the type.
Secboot Authentication::check_software() {
  if (static_cast<uint32_t>(ou_.sw_id) != image_.software_type) return Secboot::WrongSoftwareType;
  return ou_.sw_id >> kSoftwareVersionShift >= image_.minimum_version ? Secboot::Ok
                                                                      : Secboot::VersionTooOld;
}

// The root is known by the digest of all of it; the others' signatures cover their signed part.
Secboot Authentication::digest_certificates() {
  for (uint32_t index = 0; index < chain_.count; ++index) {
    secx509_cert& certificate = chain_.certificates[index];
    const bool is_root = index + 1 == chain_.count;
    const std::optional<HashAlgorithm> algorithm =
        is_root ? HashAlgorithm::Sha256 : signature_hash(certificate);
    if (!algorithm) return Secboot::BadAlgorithm;
    if (!hash(*algorithm, is_root ? certificate.encoding : certificate.to_be_signed, {},
              certificate.digest)) {
      return Secboot::HashFailed;
    }
  }
  return Secboot::Ok;
}

Secboot Authentication::check_chain_rules() {
  const Secx509 result =
      pl_pbl_secx509_check_cert_list(chain_, {kUsageDigitalSignature, kAttestationIndex});
  return result == Secx509::Ok && chain_.count == kMaxChainLength ? Secboot::Ok
                                                                  : Secboot::ChainRefused;
}

bool Authentication::has_known_ca() const {
  const secx509_cert& ca = chain_.certificates[kCaIndex];
  return chain_.certificates[kRootIndex].digest == pl_xo_root_hash &&
         ca.signature_algorithm == SignatureAlgorithm::Sha1 &&
         std::equal(pl_xo_ca_hash.begin(), pl_xo_ca_hash.end(), ca.digest.begin());
}

Secboot Authentication::verify_chain() {
  const auto& [attestation, ca, root] = chain_.certificates;
  const bool genuine =
      is_signed_by(attestation, ca.key) && (has_known_ca() || is_signed_by(ca, root.key));
  return genuine ? Secboot::Ok : Secboot::BadCertificateSignature;
}

Secboot Authentication::check_device() {
  if (pl_pbl_secx509_verify_tcg(chain_, identity_.trusted_tcgs, identity_.ecosystem) != Secx509::Ok)
    return Secboot::ChainRefused;
  if (chain_.certificates[kRootIndex].digest != identity_.root_digest) return Secboot::ForeignRoot;
  return ou_.hw_id == identity_.hardware_id ? Secboot::Ok : Secboot::WrongHardware;
}

// digest = hash(the padded key, digest), as in one half of an HMAC.
bool Authentication::keyed_round(HashAlgorithm algorithm, uint64_t key, uint8_t pad,
                                 Sha256Digest& digest) const {
  std::array<uint8_t, sizeof(key) + kSha256Size> input;
  store_be(input.data(), key);
  for (size_t index = 0; index < sizeof(key); ++index) input[index] ^= pad;
  std::copy(digest.begin(), digest.end(), input.begin() + sizeof(key));
  return hash(algorithm, ByteView(input).first(sizeof(key) + digest_size(algorithm)), {}, digest);
}

Secboot Authentication::verify_image() {
  const RsaKey& key = chain_.certificates[kAttestationIndex].key;
  if (image_.signature.size() % sizeof(uint32_t) != 0 ||
      image_.signature.size() != key.modulus.size()) {
    return Secboot::BadArgument;
  }

  const HashAlgorithm algorithm =
      ou_.code_hash == CodeHash::Sha256 ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
  if (!hash(algorithm, image_.header, image_.code, verified_.image_hash))
    return Secboot::HashFailed;
  verified_.code = image_.code;
  verified_.image_hash_length = digest_size(algorithm);

  Sha256Digest keyed = verified_.image_hash;
  if (!keyed_round(algorithm, ou_.sw_id, kInnerPad, keyed) ||
      !keyed_round(algorithm, ou_.hw_id, kOuterPad, keyed)) {
    return Secboot::HashFailed;
  }
  if (pl_secboot_verify_exponent(key.exponent) != Secboot::Ok) return Secboot::BadAttestationKey;
  // An image's signature holds the bare hash, without the prefix that a certificate's has.
  return verify_rsa(key, image_.signature, {}, ByteView(keyed).first(digest_size(algorithm)));
}

Secboot Authentication::accept() {
  const auto debug = static_cast<uint32_t>(ou_.debug);
  if (std::find(kAllowedDebugValues.begin(), kAllowedDebugValues.end(), debug) ==
      kAllowedDebugValues.end()) {
    return Secboot::BadDebugValue;
  }
  verified_.sw_id = ou_.sw_id;
  verified_.hardware_id = identity_.hardware_id;
  verified_.debug = debug;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "6) pl_secboot_authenticate pass\n");
  return Secboot::Ok;
}

}  // namespace

Secboot pl_secboot_authenticate(const pl_secboot_ctx* context, uint32_t code_segment,
                                const pl_secboot_image_info* image,
                                pl_secboot_verified_info* verified) {
  if (!context || context->magic != kSecbootMagic || !image || !is_usable(*image) || !verified)
    return Secboot::BadArgument;
  *verified = {};
  return Authentication(*context, code_segment, *image, *verified).run();
}

}  // namespace ravix
