#include "signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <charconv>
#include <climits>

namespace ravix::pack {
namespace {

constexpr int kMaxSignatureSize = 256;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5c;

struct HashSegmentHeader {
  uint32_t reserved[5];
  uint32_t table_size;
  uint32_t reserved_6;
  uint32_t signature_size;
  uint32_t reserved_8;
  uint32_t chain_size;
};
static_assert(sizeof(HashSegmentHeader) == 40);

void append(Bytes& to, std::span<const uint8_t> bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

template <typename T>
std::shared_ptr<T> read_pem(const std::filesystem::path& path,
                            T* (*read)(BIO*, T**, pem_password_cb*, void*), void (*release)(T*)) {
  const std::shared_ptr<BIO> file(BIO_new_file(path.c_str(), "r"), BIO_free);
  T* object = file ? read(file.get(), nullptr, nullptr, nullptr) : nullptr;
  if (!object) throw Error("cannot read " + path.string());
  return {object, release};
}

Bytes to_der(const X509& certificate) {
  Bytes der(i2d_X509(&certificate, nullptr));
  uint8_t* cursor = der.data();
  i2d_X509(&certificate, &cursor);
  return der;
}

// The subject's organisational unit that ends in `name`.
std::string_view find_unit(const X509& certificate, std::string_view name) {
  const X509_NAME* subject = X509_get_subject_name(&certificate);
  for (int at = -1;
       (at = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, at)) >= 0;) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    const std::string_view unit(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                                ASN1_STRING_length(value));
    if (unit.ends_with(name)) return unit;
  }
  throw Error("the attestation certificate's subject has no " + std::string(name) + " unit");
}

// A unit such as "01 0000000000000009 SW_ID".
uint64_t read_identity(const X509& certificate, std::string_view name) {
  constexpr size_t kDigits = 16;
  const std::string_view unit = find_unit(certificate, name);
  uint64_t value = 0;
  if (unit.size() > kDigits + name.size()) {
    const char* end = unit.end() - name.size() - 1;
    if (std::from_chars(end - kDigits, end, value, 16).ptr == end) return value;
  }
  throw Error("the attestation certificate's " + std::string(name) +
              " is not 16 hexadecimal digits");
}

// One of the two rounds that bind a digest to the certificate's identity.
Bytes keyed_round(uint64_t key, uint8_t pad, const Bytes& digest) {
  Bytes input;
  for (int byte = sizeof(key) - 1; byte >= 0; --byte)
    input.push_back(static_cast<uint8_t>(key >> (byte * CHAR_BIT)) ^ pad);
  append(input, digest);
  return sha256(input);
}

}  // namespace

Bytes sha256(std::span<const uint8_t> data) {
  Bytes digest(kDigestSize);
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 is not available");
  }
  return digest;
}

Signer::Signer(const std::filesystem::path& keys)
    : key_(read_pem(keys / "attestation.key", PEM_read_bio_PrivateKey, EVP_PKEY_free)) {
  const auto certificate = [&](const char* name) {
    return read_pem(keys / name, PEM_read_bio_X509, X509_free);
  };
  const auto attestation = certificate("attestation.pem");
  if (!EVP_PKEY_is_a(key_.get(), "RSA") || EVP_PKEY_get_size(key_.get()) > kMaxSignatureSize) {
    throw Error("the attestation key is not an RSA key of at most 2048 bits");
  }
  if (X509_check_private_key(attestation.get(), key_.get()) != 1) {
    throw Error("the attestation key does not belong to the attestation certificate");
  }
  find_unit(*attestation, "SHA256");  // without it the verifier would hash with SHA-1
  software_id_ = read_identity(*attestation, "SW_ID");
  hardware_id_ = read_identity(*attestation, "HW_ID");
  for (const auto& link : {attestation, certificate("ca.pem"), certificate("root.pem")})
    append(chain_, to_der(*link));
}

size_t Signer::hash_segment_size(size_t digest_count) const {
  return sizeof(HashSegmentHeader) + digest_count * kDigestSize + EVP_PKEY_get_size(key_.get()) +
         chain_.size();
}

Bytes Signer::make_hash_segment(const Bytes& digests) const {
  const HashSegmentHeader header{
      .table_size = static_cast<uint32_t>(digests.size()),
      .signature_size = static_cast<uint32_t>(EVP_PKEY_get_size(key_.get())),
      .chain_size = static_cast<uint32_t>(chain_.size())};
  const auto* header_bytes = reinterpret_cast<const uint8_t*>(&header);
  Bytes segment(header_bytes, header_bytes + sizeof(header));
  append(segment, digests);
  append(segment, sign(segment));
  append(segment, chain_);
  return segment;
}

// With no digest algorithm set, OpenSSL pads the bare hash, which is what the format wants.
Bytes Signer::sign(const Bytes& image) const {
  const Bytes hash =
      keyed_round(hardware_id_, kOuterPad, keyed_round(software_id_, kInnerPad, sha256(image)));
  const std::shared_ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key_.get(), nullptr),
                                              EVP_PKEY_CTX_free);
  Bytes signature(EVP_PKEY_get_size(key_.get()));
  size_t size = signature.size();
  if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(context.get(), signature.data(), &size, hash.data(), hash.size()) != 1) {
    throw Error("cannot sign with the attestation key");
  }
  return signature;
}

}  // namespace ravix::pack
