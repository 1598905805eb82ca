// The certificate chain and the signature of an image: only what the build's keys signed may pass.
//
// Input: the signature with its length, the chain.
#include "checked_heap.h"
#include "input.h"
#include "secboot/secboot.h"
#include "test_chain.h"

namespace ravix::fuzz {
namespace {

using test::ImageRecipe;
using test::SignedImage;

// The device that an ImageRecipe is made for.
constexpr uint32_t kSoftwareType = 9;
constexpr uint32_t kTrustedGroups[] = {7, 0x12f};
// The refused group 0x110 lies inside this range, whereas the trusted 0x12f lies past its end and
// is named by the list alone.
constexpr TcgRange kEcosystemGroups = {.low = 0x100, .high = 0x11f};
constexpr uint32_t kRefusedGroups[] = {0x110};

// Signing is deterministic, so each run of the program makes the same ones.
const std::vector<SignedImage>& genuine_images() {
  // Built at the first call and kept until the program ends, so references into the vector stay
  // good. authenticate takes its header, code and root from the first entry, the plain image.
  static const std::vector<SignedImage> images = [] {
    ImageRecipe plain, sha1, elaborate;
    sha1.image_hash = sha1.ca.hash = sha1.attestation.hash = EVP_sha1();
    sha1.attestation.units.pop_back();
    elaborate.attestation.units.emplace_back("03 0000000100000003 DEBUG");
    elaborate.attestation.extensions["extendedKeyUsage"] += ",serverAuth,clientAuth,timeStamping";
    elaborate.attestation.extensions["basicConstraints"] = "CA:FALSE";
    elaborate.ca.extensions["2.5.29"] = "DER:00";
    return std::vector{SignedImage(plain), SignedImage(sha1), SignedImage(elaborate)};
  }();
  return images;
}

// The rules of the chain are reached here even when a signature is wrong.
void check_rules(ByteView chain) {
  // Nothing in the list is read unless parsing succeeded. This is the one call here that also asks
  // for the unit fields.
  secx509_cert_list list;
  secx509_ou_fields fields;
  if (pl_pbl_secx509_parse_cert_buffer(chain, list, &fields) != Secx509::Ok) return;
  for (const secx509_cert& certificate : std::span(list.certificates).first(list.count)) {
    // Each view is read over its whole length, so one that reaches outside the chain's own block
    // does not go unnoticed.
    for (const ByteView view :
         {certificate.encoding, certificate.to_be_signed, certificate.signature,
          certificate.key.modulus, certificate.key.exponent})
      read_all(view.data(), view.size());
  }
  // The verdicts are dropped because either one is fine for arbitrary input; what counts is that
  // the checks run to their end.
  for (const uint32_t usage :
       {secx509_check_params::kNoUsageOrPathChecks, secx509_check_params::kAnyUsage})
    static_cast<void>(pl_pbl_secx509_check_cert_list(list, {usage, 0}));
  static_cast<void>(
      pl_pbl_secx509_verify_tcg(list, kTrustedGroups, {true, kEcosystemGroups, kRefusedGroups}));
}

// Only the chain and the signature come from the input. The header, the code and the device's root
// digest are those of the plain image.
bool authenticate(ByteView chain, ByteView signature) {
  const SignedImage& genuine = genuine_images().front();
  const pl_secboot_fuse_block device = {.root_digest = sha256(genuine.root),
                                        .hardware_id = ImageRecipe().hw_id,
                                        .trusted_tcgs = kTrustedGroups};
  const pl_secboot_image_info image = {genuine.header, genuine.code, chain, signature,
                                       kSoftwareType};
  pl_secboot_ctx context;
  pl_secboot_verified_info verified;
  // The order matters: the context is set up, then given the fuses, then used, and a failure at
  // one step skips the rest.
  return pl_secboot_init(nullptr, &context) == Secboot::Ok &&
         pl_secboot_init_fuses(&context, device) == Secboot::Ok &&
         pl_secboot_authenticate(&context, 1, &image, &verified) == Secboot::Ok;
}

// Whether a genuine image has the same certificate in that place, as far as a signature covers it.
bool is_genuine(const secx509_cert_list& list, uint32_t index) {
  return std::ranges::any_of(genuine_images(), [&](const SignedImage& image) {
    secx509_cert_list genuine;
    return pl_pbl_secx509_parse_cert_buffer(image.chain, genuine, nullptr) == Secx509::Ok &&
           std::ranges::equal(list.certificates[index].to_be_signed,
                              genuine.certificates[index].to_be_signed);
  });
}

void require_genuine(ByteView chain, ByteView signature) {
  secx509_cert_list list;
  require(pl_pbl_secx509_parse_cert_buffer(chain, list, nullptr) == Secx509::Ok,
          "a chain that passes can be read");
  // A certificate must match one in the same place of a genuine chain. Each index searches all the
  // images afresh, so the certificates need not come from one image.
  for (uint32_t index = 0; index < kMaxChainLength; ++index)
    require(is_genuine(list, index), "only genuine certificates pass");
  const auto has_signature = [&](const SignedImage& image) {
    return std::ranges::equal(signature, image.signature);
  };
  // The comparison covers the length too, so a genuine signature with extra bytes behind it does
  // not count.
  require(std::ranges::any_of(genuine_images(), has_signature), "only a genuine signature passes");
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> inputs;
  // Must match the order in which run reads: the signature behind its length, then the chain,
  // which takes all that is left.
  for (const SignedImage& image : genuine_images())
    inputs.push_back(Writer().counted(image.signature).bytes(image.chain));
  return inputs;
}

bool run(ByteView bytes) {
  Reader input(bytes);
  const Block signature(input.counted());
  const Block chain(input.rest());
  check_rules(chain);
  // Refusal is the ordinary outcome and ends the run; only an input that was accepted has to prove
  // itself genuine.
  if (!authenticate(chain, signature)) return false;
  require_genuine(chain, signature);
  return true;
}

}  // namespace

const Target kTarget = {.seeds = seeds, .run = run};

}  // namespace ravix::fuzz
