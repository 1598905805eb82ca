// Signed images made with OpenSSL, from a recipe that a test can spoil in one place.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ravix::test {

using Bytes = std::vector<uint8_t>;
using Key = std::shared_ptr<EVP_PKEY>;

inline constexpr char kTcgOid[] = "1.3.6.1.4.1.16383.9.6.3";

Key make_rsa_key(unsigned bits, unsigned exponent = 65537);

struct CertificateRecipe {
  Key key;
  std::vector<std::string> units;                 // the subject
  std::map<std::string, std::string> extensions;  // in OpenSSL's configuration syntax
  const EVP_MD* hash = EVP_sha256();
  Key signer;                             // when not the issuer's key
  std::vector<std::string> issuer_units;  // when not the issuer's subject
};

struct ImageRecipe {
  // A good image for hardware 0xab, software type 9 in version 2, and the groups 0x120 to 0x12f.
  ImageRecipe();

  CertificateRecipe attestation, ca, root;
  const EVP_MD* image_hash = EVP_sha256();
  uint64_t sw_id = 0x2'0000'0009;
  uint64_t hw_id = 0xab;
};

struct SignedImage {
  explicit SignedImage(const ImageRecipe& recipe);

  Bytes header = Bytes(40, 1);
  Bytes code = Bytes(96, 2);
  Bytes signature;
  Bytes chain;
  Bytes root;
};

// An RSA key of exactly `bits` bits, too short for OpenSSL to generate. An image is signed with it
// all the same, with fewer filler bytes than the padding asks for.
Key make_short_rsa_key(int bits);

// A key of 128 bits, far too short for OpenSSL to generate or to sign with.
Key make_tiny_public_key();

}  // namespace ravix::test
