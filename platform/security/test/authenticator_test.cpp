// The authenticator and the certificate reader under it, on images made with OpenSSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "secboot/secboot.h"
#include "test_chain.h"

namespace ravix {
namespace {

using namespace test;

// An image, and the device that is asked to accept it.
struct Attempt : SignedImage {
  // The default recipe describes an image that the default device accepts; a test changes one side
  // or the other.
  explicit Attempt(const ImageRecipe& recipe = {}) : SignedImage(recipe) {}

  // Builds the image description and the fuses from the members as they are now, then initialises
  // the context, loads the fuses and authenticates, in that order. The result comes back as a
  // number to compare with a case's code, 0 being acceptance.
  int run() {
    pl_secboot_ctx context;
    // Assigned on each run rather than at construction, so that it follows a case's change to the
    // list and belongs to this object after an Attempt has been copied.
    device.trusted_tcgs = tcgs;
    const pl_secboot_image_info image{header,    code,          chain,
                                      signature, software_type, minimum_version};
    EXPECT_EQ(pl_secboot_init(nullptr, &context), Secboot::Ok);
    EXPECT_EQ(pl_secboot_init_fuses(&context, device), Secboot::Ok);
    return static_cast<int>(pl_secboot_authenticate(&context, 1, &image, &verified));
  }

  // 0x12f is the group that counts: it is the upper end of the certificate's range, and a case
  // below shows that its neighbour 0x130 does not help.
  std::vector<uint32_t> tcgs = {7, 0x12f};
  // The base class is constructed before the members, so the root certificate already exists when
  // its digest is taken. The hardware id equals the one that the attestation certificate names.
  pl_secboot_fuse_block device{.root_digest = sha256(root), .hardware_id = 0xab};
  // The signed software id is 0x2'0000'0009: its low half is this type and its high half the
  // version, which must not be below the minimum.
  uint32_t software_type = 9;
  uint32_t minimum_version = 2;
  pl_secboot_verified_info verified;
};

// One row of a fault table. The change is applied to a Subject before the run: to an ImageRecipe,
// it alters what gets built and signed; to an Attempt, it alters a finished image or its device,
// so that signatures no longer cover the change.
template <typename Subject>
struct Case {
  const char* name;
  int code;
  std::function<void(Subject&)> change;
};

TEST(Authenticator, AcceptsAGoodImageAndReportsItsIdentity) {
  ImageRecipe recipe;
  // A further organisational unit in the attestation certificate. The value reported below is 3,
  // the low half of its sixteen digits.
  recipe.attestation.units.emplace_back("03 0000000100000003 DEBUG");
  Attempt attempt(recipe);
  ASSERT_EQ(attempt.run(), 0);
  EXPECT_EQ(attempt.verified.sw_id, 0x2'0000'0009u);
  EXPECT_EQ(attempt.verified.hardware_id, 0xabu);
  EXPECT_EQ(attempt.verified.debug, 3u);

  secx509_cert_list list;
  ASSERT_EQ(pl_pbl_secx509_parse_cert_buffer(attempt.chain, list, nullptr), Secx509::Ok);
  EXPECT_EQ(list.certificates[0].extended_key_usage, 0x4u);
  // Certificate times are counted from 6 January 1980, and 315964800 is that day counted from
  // 1970. The validity runs from the start of 2020 to the start of 2060, a year that a two-digit
  // UTCTime can't name.
  EXPECT_EQ(list.certificates[0].not_before, 1577836800u - 315964800u);
  EXPECT_EQ(list.certificates[0].not_after, 2840140800u - 315964800u);
}

TEST(Authenticator, GivesEachFaultOfTheChainItsCode) {
  // Extensions are given in OpenSSL's configuration syntax, where DER: introduces raw bytes in
  // hex. A path length of 200 takes two bytes because 0xc8 alone would read as negative.
  // 30050101ff0200 is a SEQUENCE of a true BOOLEAN and an INTEGER without content. A range is two
  // 32-bit numbers, so 0000012000000200 reaches from 0x120 to 0x200, and four bytes are too few.
  // Rows with code 0 mark what must stay accepted.
  const Case<ImageRecipe> cases[] = {
      {"SHA-1 throughout", 0,
       [](auto& r) {
         r.image_hash = r.ca.hash = r.attestation.hash = EVP_sha1();
         r.attestation.units.pop_back();
       }},
      {"a short key with exponent 3", 0,
       [](auto& r) { r.attestation.key = make_rsa_key(1024, 3); }},
      {"a path length of two bytes", 0,
       [](auto& r) { r.root.extensions["basicConstraints"] += ",pathlen:200"; }},
      {"an issuer without constraints", 0,
       [](auto& r) { r.ca.extensions.erase("basicConstraints"); }},
      {"an unknown extension", 0, [](auto& r) { r.ca.extensions["2.5.29"] = "DER:00"; }},
      {"no ranges", 0,
       [](auto& r) {
         // Both ranges have to go for this to pass. Two rows further down remove one of them and
         // expect 9, whichever certificate lacks it.
         r.ca.extensions.erase(kTcgOid);
         r.attestation.extensions.erase(kTcgOid);
       }},
      {"exponent 17", 3, [](auto& r) { r.attestation.key = make_rsa_key(512, 17); }},
      {"MD5", 4, [](auto& r) { r.ca.hash = EVP_md5(); }},
      {"an unknown critical extension", 8,
       [](auto& r) { r.ca.extensions["2.5.29"] = "critical,DER:00"; }},
      {"an empty path length", 8,
       [](auto& r) { r.ca.extensions["basicConstraints"] = "DER:30050101ff0200"; }},
      {"a short range", 8, [](auto& r) { r.ca.extensions[kTcgOid] = "DER:00000100"; }},
      {"a key that may not sign", 9,
       [](auto& r) { r.attestation.extensions["keyUsage"] = "keyAgreement"; }},
      // The byte after the empty string would grant the usage.
      {"an empty usage", 9, [](auto& r) { r.attestation.extensions["keyUsage"] = "DER:03010080"; }},
      {"a CA that may not issue", 9, [](auto& r) { r.ca.extensions["keyUsage"] = "cRLSign"; }},
      {"a CA that is none", 9, [](auto& r) { r.ca.extensions["basicConstraints"] = "CA:FALSE"; }},
      {"another issuer's name", 9, [](auto& r) { r.attestation.issuer_units = {"other"}; }},
      {"another issuer's key id", 9,
       [](auto& r) { r.attestation.extensions["authorityKeyIdentifier"] = "DER:3003800107"; }},
      {"a path too long", 9,
       [](auto& r) { r.root.extensions["basicConstraints"] += ",pathlen:0"; }},
      {"a range beyond the CA's", 9,
       [](auto& r) { r.attestation.extensions[kTcgOid] = "DER:0000012000000200"; }},
      {"no range in the CA", 9, [](auto& r) { r.ca.extensions.erase(kTcgOid); }},
      {"no range under the CA's", 9, [](auto& r) { r.attestation.extensions.erase(kTcgOid); }},
      {"a forged attestation", 10, [](auto& r) { r.attestation.signer = r.root.key; }},
      {"a forged CA", 10, [](auto& r) { r.ca.signer = r.ca.key; }},
      {"a short CA key", 10, [](auto& r) { r.ca.key = make_rsa_key(1024); }},
      {"signed for other software", 12, [](auto& r) { ++r.sw_id; }},
      {"signed for other hardware", 12, [](auto& r) { ++r.hw_id; }},
      {"a key shorter than the hash", 12,
       [](auto& r) { r.attestation.key = make_tiny_public_key(); }},
      // Its signature opens to a block with five filler bytes, which would otherwise match.
      {"a key too short for the padding", 12,
       [](auto& r) { r.attestation.key = make_short_rsa_key(320); }},
      {"lower-case digits", 15,
       [](auto& r) { r.attestation.units[1] = "02 00000000000000ab HW_ID"; }},
      {"debug value 1", 16,
       [](auto& r) { r.attestation.units.push_back("03 0000000000000001 DEBUG"); }},
  };
  for (const auto& [name, code, change] : cases) {
    // A fresh recipe per row keeps changes from adding up. It is changed before the image is
    // built, so the certificates are signed with the altered contents.
    ImageRecipe recipe;
    change(recipe);
    EXPECT_EQ(Attempt(recipe).run(), code) << name;
  }
}

TEST(Authenticator, GivesEachFaultOfTheImageOrTheDeviceItsCode) {
  // Static, so that the lambda below can use it without capturing it.
  static constexpr uint32_t kBlacklist[] = {0x121};
  const Case<Attempt> cases[] = {
      {"a padded chain", 0, [](auto& a) { a.chain.push_back(0xff); }},
      {"within the ecosystem", 0,
       [](auto& a) {
         // No group is trusted by name here; the certificate's range is accepted because the
         // ecosystem range 0x100 to 0x12f covers it.
         a.tcgs = {};
         a.device.ecosystem = {true, {0x100, 0x12f}};
       }},
      {"a short signature", 2, [](auto& a) { a.signature.resize(252); }},
      {"a signature above the modulus", 5, [](auto& a) { a.signature.assign(256, 0xff); }},
      {"bytes after the chain", 8, [](auto& a) { a.chain.push_back(0); }},
      {"only a root", 8, [](auto& a) { a.chain = a.root; }},
      {"no trusted group", 9,
       [](auto& a) {
         // The two groups just outside the certificate's range, one on either side, so a bound
         // that is off by one would accept the image.
         a.tcgs = {0x11f, 0x130};
       }},
      {"a blacklisted group", 9,
       [](auto& a) {
         // The trusted 0x12f is still in the list, so a blacklisted group in the certificate's
         // range, 0x121, outweighs a trusted one.
         a.device.ecosystem = {true, {}, kBlacklist};
       }},
      {"another root", 11, [](auto& a) { a.device.root_digest.back() ^= 1; }},
      {"a changed header", 12, [](auto& a) { a.header.back() ^= 1; }},
      {"changed code", 12, [](auto& a) { a.code.back() ^= 1; }},
      {"a changed signature", 12, [](auto& a) { a.signature.back() ^= 1; }},
      {"another type", 13, [](auto& a) { ++a.software_type; }},
      {"too old", 14, [](auto& a) { ++a.minimum_version; }},
      {"other hardware", 15, [](auto& a) { a.device.hardware_id |= uint64_t{1} << 63; }},
  };
  // Built and signed once. Each row works on its own copy, which leaves this one intact for the
  // next.
  const Attempt good;
  for (const auto& [name, code, change] : cases) {
    Attempt attempt = good;
    change(attempt);
    EXPECT_EQ(attempt.run(), code) << name;
  }
}

TEST(Authenticator, TakesOnlyTheExponentsThreeAnd65537) {
  // Exponents are big-endian and leading zeros don't count, even when the field is longer than a
  // 32-bit word. Trailing zeros do: {3, 0} is 768. {1, 0, 0, 1} is 2^24 + 1 and has the same outer
  // bytes as 65537.
  const std::pair<Bytes, Secboot> cases[] = {
      {{3}, Secboot::Ok},
      {{0, 0, 3}, Secboot::Ok},
      {{1, 0, 1}, Secboot::Ok},
      {{0, 1, 0, 1}, Secboot::Ok},
      {{0, 0, 0, 0, 0, 1, 0, 1}, Secboot::Ok},
      {{}, Secboot::Failed},
      {{0, 0}, Secboot::Failed},
      {{2}, Secboot::Failed},
      {{3, 0}, Secboot::Failed},
      {{1, 0, 0, 1}, Secboot::Failed},
      {{1, 0, 1, 0, 0}, Secboot::Failed},
  };
  for (const auto& [exponent, result] : cases)
    EXPECT_EQ(pl_secboot_verify_exponent(exponent), result) << exponent.size();
}

// Each input has a block of exactly its size, so that a sanitizer sees any read beyond it.
TEST(Certificates, EveryTruncationAndCorruptionIsReadWithinBounds) {
  const Bytes chain = Attempt().chain;
  // Runs the chain check only on a list that was parsed in full and otherwise passes the parser's
  // error on. No signature is verified here.
  const auto parse = [](const Bytes& bytes) {
    secx509_cert_list list;
    secx509_ou_fields ou;
    const Secx509 result = pl_pbl_secx509_parse_cert_buffer(bytes, list, &ou);
    return result == Secx509::Ok ? pl_pbl_secx509_check_cert_list(list, {kUsageDigitalSignature, 0})
                                 : result;
  };
  for (size_t at = 0; at < chain.size(); ++at) {
    // The loop stops before the full length, so each prefix lacks at least one byte and must be
    // refused.
    ASSERT_NE(parse({chain.begin(), chain.begin() + at}), Secx509::Ok) << at;
    // As a length byte, 0x80 marks the indefinite form and 0xff announces 127 further length
    // bytes; the neighbours of the old value shift a length by one. A sum of 256 or a difference
    // of -1 wraps when it is stored in the byte.
    for (const int value : {0x00, 0x80, 0xff, chain[at] + 1, chain[at] - 1}) {
      Bytes damaged = chain;
      damaged[at] = value;
      // The result is ignored because a changed byte, in a name or a signature for instance, can
      // leave the chain readable.
      parse(damaged);
    }
  }
}

TEST(Certificates, ANameOfIndefiniteLengthIsRefused) {
  // The root's issuer, "OU=root", becomes the indefinite form of "OU=ro", which is as long.
  const Bytes name = {0x30, 15, 0x31, 13, 0x30, 11, 6, 3, 85, 4, 11, 12, 4, 'r', 'o', 'o', 't'};
  const Bytes indefinite = {0x30, 0x80, 0x31, 11, 0x30, 9, 6, 3, 85, 4, 11, 12, 2, 'r', 'o', 0, 0};
  Bytes root = Attempt().root;
  // The root's subject is the same name, but the issuer comes first in a certificate, so the first
  // match is the issuer.
  const auto issuer = std::search(root.begin(), root.end(), name.begin(), name.end());
  ASSERT_NE(issuer, root.end());
  std::copy(indefinite.begin(), indefinite.end(), issuer);
  secx509_cert certificate;
  EXPECT_EQ(pl_pbl_secx509_parse_certificate(root, certificate, nullptr), Secx509::Malformed);
}

}  // namespace
}  // namespace ravix
