#include "test_chain.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace ravix::test {
namespace {

using Certificate = std::shared_ptr<X509>;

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

Certificate issue(const CertificateRecipe& recipe, const CertificateRecipe& issuer,
                  X509* issuer_certificate) {
  const Certificate owner(X509_new(), X509_free);
  X509* certificate = owner.get();
  X509_set_version(certificate, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), std::ssize(recipe.units[0]));
  ASN1_TIME_set_string(X509_getm_notBefore(certificate), "200101000000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(certificate), "20600101000000Z");
  add_units(X509_get_subject_name(certificate), recipe.units);
  add_units(X509_get_issuer_name(certificate),
            recipe.issuer_units.empty() ? issuer.units : recipe.issuer_units);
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

Bytes padded_key(uint64_t key, uint8_t pad) {
  Bytes bytes;
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back((key >> shift) ^ pad);
  return bytes;
}

// A key that cannot sign gives a signature of ones.
Bytes sign(const Key& key, const Bytes& hash) {
  const std::shared_ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                              EVP_PKEY_CTX_free);
  Bytes signature(EVP_PKEY_get_size(key.get()), 1);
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

Key make_tiny_public_key() {
  const Bytes der = Bytes{0x30, 22, 0x02, 17, 0} + Bytes(16, 0xff) + Bytes{0x02, 1, 3};
  const uint8_t* cursor = der.data();
  return {d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, std::ssize(der)), EVP_PKEY_free};
}

ImageRecipe::ImageRecipe() {
  static const Key keys[] = {load_key("attestation"), load_key("ca"), load_key("root")};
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
  const Bytes inner = digest(hash, padded_key(recipe.sw_id, 0x36) + digest(hash, header + code));
  signature = sign(recipe.attestation.key, digest(hash, padded_key(recipe.hw_id, 0x5c) + inner));
}

}  // namespace ravix::test
