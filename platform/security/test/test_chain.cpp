/*
 * Turns recipes into DER certificates and an image signature, with OpenSSL doing the encoding and
 * the RSA arithmetic. The ImageRecipe constructor fills in values that agree, a test may change a
 * field, and the SignedImage constructor builds from whatever it finds. It issues the root first,
 * then the CA, then the attestation certificate, because extensions may draw on the issuer's
 * certificate. The image's signature comes last and depends on the attestation key and the two
 * IDs, not on the certificates.
 */
#include "test_chain.h"

#include <openssl/bn.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

namespace ravix::test {
namespace {

using Certificate = std::shared_ptr<X509>;
using Number = std::shared_ptr<BIGNUM>;

constexpr size_t kLeastPadding = 11;  // 00 01, eight filler bytes, 00
constexpr size_t kLeastFraming = 3;   // 00 01, no filler, 00

Number new_number() { return {BN_new(), BN_free}; }

void require(bool done, const std::string& what) {
  if (!done) throw std::runtime_error("OpenSSL failed at " + what);
}

// Generating keys is slow, so the good ones are the build's own.
Key load_key(const std::string& name) {
  const std::shared_ptr<BIO> file(BIO_new_file((KEYS "/" + name + ".key").c_str(), "r"), BIO_free);
  require(file != nullptr, name);
  return {PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

void add_units(X509_NAME* name, const std::vector<std::string>& units) {
  for (const std::string& unit : units) {
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC,
                               reinterpret_cast<const uint8_t*>(unit.c_str()), -1, -1, 0);
  }
}

// Needs at least one unit in the recipe; a null `issuer_certificate` stands for a self-signed one.
// The overrides are independent: `issuer_units` changes only the name written and `signer` only
// the key that signs, so a test can break one link and keep the other.
Certificate issue(const CertificateRecipe& recipe, const CertificateRecipe& issuer,
                  X509* issuer_certificate) {
  const Certificate owner(X509_new(), X509_free);
  X509* certificate = owner.get();
  X509_set_version(certificate, X509_VERSION_3);
  // The serial is the length of the first unit: 2 for "CA", 4 for "root". Certificates whose first
  // units are equally long share it.
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), std::ssize(recipe.units[0]));
  ASN1_TIME_set_string(X509_getm_notBefore(certificate), "200101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(certificate), "20600101000000Z");
  add_units(X509_get_subject_name(certificate), recipe.units);
  add_units(X509_get_issuer_name(certificate),
            recipe.issuer_units.empty() ? issuer.units : recipe.issuer_units);
  // The key must be in place before the extensions, since a `subjectKeyIdentifier` of `hash` is
  // computed from it.
  X509_set_pubkey(certificate, recipe.key.get());

  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer_certificate ? issuer_certificate : certificate, certificate,
                 nullptr, nullptr, 0);
  for (const auto& [name, value] : recipe.extensions) {
    const std::shared_ptr<X509_EXTENSION> extension(
        X509V3_EXT_nconf(nullptr, &context, name.c_str(), value.c_str()), X509_EXTENSION_free);
    require(extension && X509_add_ext(certificate, extension.get(), -1), name);
  }
  require(X509_sign(certificate, (recipe.signer ? recipe.signer : issuer.key).get(), recipe.hash),
          "signing");
  return owner;
}

Bytes to_der(const Certificate& certificate) {
  // The first call only measures. The second moves the pointer it is given past what it wrote,
  // hence the separate cursor.
  Bytes der(i2d_X509(certificate.get(), nullptr));
  uint8_t* cursor = der.data();
  i2d_X509(certificate.get(), &cursor);
  return der;
}

Bytes operator+(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes digest(const EVP_MD* hash, const Bytes& data) {
  Bytes result(EVP_MD_get_size(hash));
  EVP_Digest(data.data(), data.size(), result.data(), nullptr, hash, nullptr);
  return result;
}

// Big-endian, whatever the host's byte order. Key 0xab with pad 0x5c gives seven bytes of 0x5c and
// then 0xf7.
Bytes padded_key(uint64_t key, uint8_t pad) {
  Bytes bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back((key >> shift) ^ pad);
  return bytes;
}

// OpenSSL pads with eight filler bytes or more; this pads with as many as the key has room for.
Bytes sign_with_little_padding(const Key& key, const Bytes& hash, Bytes signature) {
  BIGNUM* modulus = nullptr;
  BIGNUM* exponent = nullptr;
  EVP_PKEY_get_bn_param(key.get(), "n", &modulus);
  EVP_PKEY_get_bn_param(key.get(), "d", &exponent);
  const Number n(modulus, BN_free), d(exponent, BN_free);
  // A public key has no `d`, so the signature passed in comes back unchanged, as it does when the
  // hash leaves no room for the framing.
  if (!n || !d || signature.size() < hash.size() + kLeastFraming) return signature;

  Bytes block(signature.size(), 0xff);
  block[0] = 0x00;
  block[1] = 0x01;
  // With a 40-byte key and a 32-byte hash, the hash starts at 8, the zero goes to 7 and five
  // filler bytes stay at 2 to 6. With 35 bytes the zero lands at 2 and no filler is left.
  const auto digest_start = std::copy_backward(hash.begin(), hash.end(), block.end());
  digest_start[-1] = 0x00;
  const Number power(BN_bin2bn(block.data(), std::ssize(block), nullptr), BN_free);
  const std::shared_ptr<BN_CTX> context(BN_CTX_new(), BN_CTX_free);
  require(BN_mod_exp(power.get(), power.get(), d.get(), n.get(), context.get()) == 1, "signing");
  // Padding on the left keeps the signature at its full length when the result has leading zero
  // bytes.
  BN_bn2binpad(power.get(), signature.data(), std::ssize(signature));
  return signature;
}

// A key that cannot sign gives a signature of ones.
Bytes sign(const Key& key, const Bytes& hash) {
  Bytes signature(EVP_PKEY_get_size(key.get()), 1);
  if (signature.size() < hash.size() + kLeastPadding)
    return sign_with_little_padding(key, hash, signature);
  // With no digest named on the context, the hash is padded as it stands, without an algorithm
  // identifier, like the block built by hand above.
  const std::shared_ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                              EVP_PKEY_CTX_free);
  size_t size = signature.size();
  EVP_PKEY_sign_init(context.get());
  if (size > hash.size())
    EVP_PKEY_sign(context.get(), signature.data(), &size, hash.data(), hash.size());
  return signature;
}

}  // namespace

Key make_rsa_key(unsigned bits, unsigned exponent) {
  const std::shared_ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr),
                                              EVP_PKEY_CTX_free);
  const OSSL_PARAM parameters[] = {OSSL_PARAM_uint("bits", &bits), OSSL_PARAM_uint("e", &exponent),
                                   OSSL_PARAM_END};
  EVP_PKEY* key = nullptr;
  require(EVP_PKEY_keygen_init(context.get()) == 1 &&
              EVP_PKEY_CTX_set_params(context.get(), parameters) == 1 &&
              EVP_PKEY_keygen(context.get(), &key) == 1,
          "making a key");
  return {key, EVP_PKEY_free};
}

// `bits` must be even: for 383 the primes would have 191 bits each, their product at most 382, and
// the loop would not end.
Key make_short_rsa_key(int bits) {
  const Number p = new_number(), q = new_number(), n = new_number(), phi = new_number(),
               e = new_number(), d = new_number();
  const std::shared_ptr<BN_CTX> context(BN_CTX_new(), BN_CTX_free);
  BN_set_word(e.get(), 65537);
  // Each prime has its top two bits set, so that the modulus has all the bits asked for.
  do {
    require(BN_generate_prime_ex(p.get(), bits / 2, 0, nullptr, nullptr, nullptr) == 1 &&
                BN_generate_prime_ex(q.get(), bits / 2, 0, nullptr, nullptr, nullptr) == 1,
            "making primes");
    // The modulus has to be multiplied out before the primes are lowered by one for `phi`. If
    // `phi` shares a factor with the exponent there is no inverse, and both primes are drawn
    // again.
    BN_mul(n.get(), p.get(), q.get(), context.get());
    BN_sub_word(p.get(), 1);
    BN_sub_word(q.get(), 1);
    BN_mul(phi.get(), p.get(), q.get(), context.get());
  } while (BN_num_bits(n.get()) != bits ||
           !BN_mod_inverse(d.get(), e.get(), phi.get(), context.get()));

  const std::shared_ptr<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  OSSL_PARAM_BLD_push_BN(builder.get(), "n", n.get());
  OSSL_PARAM_BLD_push_BN(builder.get(), "e", e.get());
  OSSL_PARAM_BLD_push_BN(builder.get(), "d", d.get());
  const std::shared_ptr<OSSL_PARAM> parameters(OSSL_PARAM_BLD_to_param(builder.get()),
                                               OSSL_PARAM_free);
  const std::shared_ptr<EVP_PKEY_CTX> maker(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                            EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  require(EVP_PKEY_fromdata_init(maker.get()) == 1 &&
              EVP_PKEY_fromdata(maker.get(), &key, EVP_PKEY_KEYPAIR, parameters.get()) == 1,
          "making a short key");
  return {key, EVP_PKEY_free};
}

Key make_tiny_public_key() {
  // The sequence holds 22 bytes: 2 + 17 for the modulus and 2 + 1 for the exponent 3. The zero in
  // front of the sixteen 0xff bytes keeps the modulus positive.
  const Bytes der = Bytes{0x30, 22, 0x02, 17, 0} + Bytes(16, 0xff) + Bytes{0x02, 1, 3};
  const uint8_t* cursor = der.data();
  return {d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, std::ssize(der)), EVP_PKEY_free};
}

ImageRecipe::ImageRecipe() {
  // Loaded once, by the first recipe, and shared afterwards. Giving a recipe another key replaces
  // only its own pointer.
  static const Key keys[] = {load_key("attestation"), load_key("ca"), load_key("root")};
  // The hexadecimal digits in the units repeat `sw_id` and `hw_id`, but nothing ties them
  // together: changing one without the other makes the certificate and the signature disagree.
  attestation = {keys[0],
                 {"01 0000000200000009 SW_ID", "02 00000000000000AB HW_ID", "SHA256"},
                 {{"keyUsage", "critical,digitalSignature"},
                  {"extendedKeyUsage", "codeSigning"},
                  {"authorityKeyIdentifier", "keyid,issuer:always"},
                  {kTcgOid, "DER:000001200000012f"}}};
  ca = {keys[1],
        {"CA"},
        {{"keyUsage", "keyCertSign"},
         {"basicConstraints", "critical,CA:TRUE,pathlen:0"},
         {"subjectKeyIdentifier", "hash"},
         {kTcgOid, "DER:00000100000001ff"}}};
  root = {keys[2], {"root"}, {{"basicConstraints", "CA:TRUE"}}};
}

SignedImage::SignedImage(const ImageRecipe& recipe) {
  const Certificate root_certificate = issue(recipe.root, recipe.root, nullptr);
  const Certificate ca = issue(recipe.ca, recipe.root, root_certificate.get());
  root = to_der(root_certificate);
  chain = to_der(issue(recipe.attestation, recipe.ca, ca.get())) + to_der(ca) + root;

  const EVP_MD* hash = recipe.image_hash;
  // The software ID is hashed with the image's digest, and the hardware ID with that result, so a
  // change to either ID or to the image changes what is signed. `header` and `code` already have
  // their initial values here.
  const Bytes inner = digest(hash, padded_key(recipe.sw_id, 0x36) + digest(hash, header + code));
  signature = sign(recipe.attestation.key, digest(hash, padded_key(recipe.hw_id, 0x5c) + inner));
}

}  // namespace ravix::test
