// One certificate, field by field in the order of RFC 5280.
#include "x509/fields.h"
#include "x509/oids.h"

namespace ravix {
namespace {

constexpr DerTag kVersionTag = constructed_tag(0);
constexpr DerTag kIssuerIdTag = primitive_tag(1);
constexpr DerTag kSubjectIdTag = primitive_tag(2);
constexpr uint32_t kVersionWithIds = 1;
constexpr uint32_t kVersionWithExtensions = 2;
constexpr size_t kMaxCertificateSize = 0xffff;

constexpr struct {
  ByteView oid;
  SignatureAlgorithm algorithm;
} kSignatureAlgorithms[] = {
    {pl_pbl_secx509_md5WithRSAEncryption, SignatureAlgorithm::Md5},
    {pl_pbl_secx509_md2WithRSAEncryption, SignatureAlgorithm::Md2},
    {pl_pbl_secx509_sha1WithRSAEncryption, SignatureAlgorithm::Sha1},
    {pl_pbl_secx509_sha256WithRSAEncryption, SignatureAlgorithm::Sha256},
};

// Stores a number without its leading zeros, if no more than `max_size` bytes remain.
bool take_number(ByteView bytes, size_t max_size, ByteView& number) {
  while (!bytes.empty() && bytes.front() == 0) bytes = bytes.subspan(1);
  number = bytes;
  return number.size() <= max_size;
}

bool read_number(secasn1_elem& parent, size_t max_size, ByteView& number) {
  secasn1_elem field;
  return read(parent, field, kIntegerTag) && field.length != 0 &&
         take_number(field.content(), max_size, number);
}

bool read_bit_string(secasn1_elem& parent, secasn1_bit_string& bits) {
  secasn1_elem field;
  return read(parent, field, kBitStringTag) &&
         pl_pbl_secasn1_decode_bit_string(field, bits) == Der::Ok;
}

bool parse_version(secasn1_elem& fields, uint32_t& version) {
  return read_optional(fields, kVersionTag, [&](secasn1_elem& wrapper) {
    secasn1_elem number;
    if (!read(wrapper, number, kIntegerTag) || number.length != 1) return false;
    version = number.content()[0];
    return version <= kVersionWithExtensions;
  });
}

bool parse_time(secasn1_elem& validity, uint32_t& seconds) {
  secasn1_elem time;
  const bool utc = read(validity, time, kUtcTimeTag);
  return (utc || read(validity, time, kAnyTag)) &&
         pl_pbl_secasn1_decode_time(time, seconds, utc) == Der::Ok;
}

bool parse_validity(secasn1_elem& fields, secx509_cert& certificate) {
  secasn1_elem validity;
  return read(fields, validity, kSequenceTag) && parse_time(validity, certificate.not_before) &&
         parse_time(validity, certificate.not_after) && close(fields, validity);
}

bool parse_rsa_key(ByteView bytes, RsaKey& key) {
  secasn1_elem numbers;
  return pl_pbl_secasn1_start(bytes, numbers) == Der::Ok &&
         read_number(numbers, kMaxRsaSize, key.modulus) &&
         read_number(numbers, kMaxExponentSize, key.exponent) &&
         pl_pbl_secasn1_end(numbers) == Der::Ok;
}

Secx509 parse_public_key(secasn1_elem& fields, RsaKey& key) {
  secasn1_elem info, key_field;
  ByteView algorithm;
  if (!read(fields, info, kSequenceTag) || !read_identified_value(info, algorithm) ||
      !read(info, key_field, kBitStringTag) || !close(fields, info)) {
    return Secx509::Malformed;
  }
  if (!same_bytes(algorithm, pl_pbl_secx509_asn1_rsa)) return Secx509::NotRsa;
  secasn1_bit_string bits;
  const bool parsed = pl_pbl_secasn1_decode_bit_string(key_field, bits) == Der::Ok &&
                      parse_rsa_key(bits.bytes, key);
  return parsed ? Secx509::Ok : Secx509::Malformed;
}

bool parse_fields_before_key(secasn1_elem& fields, secx509_cert& certificate,
                             secx509_ou_fields* ou) {
  secasn1_elem serial;
  if (!parse_version(fields, certificate.version) || !read(fields, serial, kIntegerTag))
    return false;
  certificate.serial = serial.content();
  return pl_pbl_secx509_parse_sig_algorithm(fields, certificate.signature_algorithm) &&
         pl_pbl_secx509_parse_dn(fields, certificate.issuer, nullptr) &&
         parse_validity(fields, certificate) &&
         pl_pbl_secx509_parse_dn(fields, certificate.subject, ou);
}

bool parse_fields_after_key(secasn1_elem& fields, secx509_cert& certificate) {
  if (certificate.version < kVersionWithIds) return true;
  return pl_pbl_secx509_parse_unique_id(fields, certificate.issuer_unique_id, kIssuerIdTag) &&
         pl_pbl_secx509_parse_unique_id(fields, certificate.subject_unique_id, kSubjectIdTag) &&
         (certificate.version < kVersionWithExtensions || parse_extensions(fields, certificate));
}

Secx509 parse_to_be_signed(secasn1_elem& outer, secx509_cert& certificate, secx509_ou_fields* ou) {
  const uint8_t* start = outer.position;
  secasn1_elem fields;
  if (!read(outer, fields, kSequenceTag) || !parse_fields_before_key(fields, certificate, ou))
    return Secx509::Malformed;
  if (const Secx509 result = parse_public_key(fields, certificate.key); result != Secx509::Ok)
    return result;
  if (!parse_fields_after_key(fields, certificate) || !close(outer, fields))
    return Secx509::Malformed;
  certificate.to_be_signed = {start, outer.position};
  return Secx509::Ok;
}

bool parse_signature(secasn1_elem& outer, secx509_cert& certificate) {
  SignatureAlgorithm algorithm{};
  secasn1_bit_string bits;
  return pl_pbl_secx509_parse_sig_algorithm(outer, algorithm) &&
         algorithm != SignatureAlgorithm::Other && algorithm == certificate.signature_algorithm &&
         read_bit_string(outer, bits) &&
         take_number(bits.bytes, kMaxRsaSize, certificate.signature);
}

}  // namespace

bool pl_pbl_secx509_parse_sig_algorithm(secasn1_elem& parent, SignatureAlgorithm& algorithm) {
  ByteView oid;
  if (!read_identified_value(parent, oid)) return false;
  algorithm = SignatureAlgorithm::Other;
  for (const auto& known : kSignatureAlgorithms) {
    if (same_bytes(oid, known.oid)) algorithm = known.algorithm;
  }
  return true;
}

bool pl_pbl_secx509_parse_unique_id(secasn1_elem& parent, secasn1_bit_string& id, DerTag tag) {
  return read_optional(parent, tag, [&](const secasn1_elem& field) {
    return pl_pbl_secasn1_decode_bit_string(field, id) == Der::Ok;
  });
}

Secx509 pl_pbl_secx509_parse_certificate(ByteView bytes, secx509_cert& certificate,
                                         secx509_ou_fields* ou) {
  if (!bytes.data()) return Secx509::BadArgument;
  certificate = {};
  secasn1_elem outer;
  if (pl_pbl_secasn1_start(bytes, outer) != Der::Ok) return Secx509::Malformed;
  const size_t size = static_cast<size_t>(outer.position - bytes.data()) + outer.length;
  if (size > kMaxCertificateSize) return Secx509::Malformed;  // an indefinite length too
  certificate.encoding = bytes.first(size);

  if (const Secx509 result = parse_to_be_signed(outer, certificate, ou); result != Secx509::Ok)
    return result;
  return parse_signature(outer, certificate) && pl_pbl_secasn1_end(outer) == Der::Ok
             ? Secx509::Ok
             : Secx509::Malformed;
}

}  // namespace ravix
