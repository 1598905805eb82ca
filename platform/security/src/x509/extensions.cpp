// The extensions of a version 3 certificate.
#include "big_endian.h"
#include "x509/fields.h"
#include "x509/oids.h"

namespace ravix {
namespace {

constexpr DerTag kExtensionsTag = constructed_tag(3);
constexpr DerTag kKeyIdTag = primitive_tag(0);
constexpr DerTag kAuthorityIssuerTag = constructed_tag(1);
constexpr DerTag kAuthoritySerialTag = primitive_tag(2);
constexpr size_t kMaxPathLengthSize = 2;

struct Extension {
  bool critical = false;
  secasn1_elem value;
};

constexpr struct {
  ByteView oid;
  uint32_t bit;
} kExtendedUsages[] = {
    {pl_pbl_secx509_ex_key_sauth, 0x1},   {pl_pbl_secx509_ex_key_cauth, 0x2},
    {pl_pbl_secx509_ex_key_code, 0x4},    {pl_pbl_secx509_ex_key_email, 0x8},
    {pl_pbl_secx509_ex_key_time, 0x10},   {pl_pbl_secx509_ex_key_ns_sgc, 0x20},
    {pl_pbl_secx509_ex_key_ms_sgc, 0x20},
};

bool read_optional_boolean(secasn1_elem& parent, bool& value) {
  return read_optional(parent, kBooleanTag, [&](const secasn1_elem& field) {
    return pl_pbl_secasn1_decode_boolean(field, value) == Der::Ok;
  });
}

bool read_optional_bytes(secasn1_elem& parent, DerTag tag, ByteView& bytes) {
  return read_optional(parent, tag, [&](const secasn1_elem& field) {
    bytes = field.content();
    return true;
  });
}

bool parse_authority_key_id(Extension& extension, secx509_cert& certificate) {
  AuthorityKeyId& id = certificate.authority_key_id.emplace(AuthorityKeyId{});
  const auto parse_issuer = [&](const secasn1_elem& names) {
    return pl_pbl_secx509_parse_gen_name_for_dir(names, id.issuer);
  };
  secasn1_elem fields;
  return !extension.critical && read(extension.value, fields, kSequenceTag) &&
         read_optional_bytes(fields, kKeyIdTag, id.key_id) &&
         read_optional(fields, kAuthorityIssuerTag, parse_issuer) &&
         read_optional_bytes(fields, kAuthoritySerialTag, id.serial) &&
         close(extension.value, fields);
}

bool parse_subject_key_id(Extension& extension, secx509_cert& certificate) {
  secasn1_elem id;
  if (extension.critical || !read(extension.value, id, kOctetStringTag)) return false;
  certificate.subject_key_id = id.content();
  return true;
}

bool parse_key_usage(Extension& extension, secx509_cert& certificate) {
  secasn1_elem field;
  secasn1_bit_string bits;
  if (!read(extension.value, field, kBitStringTag) ||
      pl_pbl_secasn1_decode_bit_string(field, bits) != Der::Ok)
    return false;
  const uint32_t first_eight = bits.bytes.empty() ? 0 : bits.bytes[0];
  const uint32_t ninth = bits.bytes.size() == 2 ? bits.bytes[1] >> (CHAR_BIT - 1) : 0;
  certificate.key_usage = first_eight << 1 | ninth;
  return true;
}

bool parse_extended_key_usage(Extension& extension, secx509_cert& certificate) {
  uint32_t& usage = certificate.extended_key_usage.emplace(0);
  const auto add_usage = [&](const secasn1_elem& oid) {
    for (const auto& known : kExtendedUsages)
      usage |= same_bytes(oid.content(), known.oid) ? known.bit : 0;
    return true;
  };
  secasn1_elem list;
  return read(extension.value, list, kSequenceTag) && read_each(list, kOidTag, add_usage) &&
         close(extension.value, list);
}

// Stands in for an empty subject, and only for that.
bool parse_alternative_name(Extension& extension, secx509_cert& certificate) {
  if (certificate.subject.count != 0) return true;
  secasn1_elem names;
  return extension.critical && read(extension.value, names, kSequenceTag) &&
         pl_pbl_secx509_parse_gen_name_for_dir(names, certificate.subject);
}

bool parse_basic_constraints(Extension& extension, secx509_cert& certificate) {
  BasicConstraints& constraints = certificate.basic_constraints.emplace(BasicConstraints{});
  const auto parse_path_length = [&](const secasn1_elem& field) {
    const ByteView number = field.content();
    if (number.empty() || number.size() > kMaxPathLengthSize) return false;
    constraints.path_length = load_be<uint32_t>(number.data(), number.size());
    return true;
  };
  secasn1_elem fields;
  return read(extension.value, fields, kSequenceTag) &&
         read_optional_boolean(fields, constraints.is_ca) &&
         read_optional(fields, kIntegerTag, parse_path_length);
}

bool parse_tcg_range(Extension& extension, secx509_cert& certificate) {
  const ByteView bounds = extension.value.content();
  if (bounds.size() != 2 * sizeof(uint32_t)) return false;
  certificate.tcg_range = {load_be<uint32_t>(&bounds[0]),
                           load_be<uint32_t>(&bounds[sizeof(uint32_t)])};
  return true;
}

bool ignore(Extension&, secx509_cert&) { return true; }

constexpr struct {
  ByteView oid;
  bool (*parse)(Extension&, secx509_cert&);
} kKnownExtensions[] = {
    {pl_pbl_secx509_ext_auth_key_id, parse_authority_key_id},
    {pl_pbl_secx509_ext_sub_key_id, parse_subject_key_id},
    {pl_pbl_secx509_ext_key_usage, parse_key_usage},
    {pl_pbl_secx509_ext_ex_key_usage, parse_extended_key_usage},
    {pl_pbl_secx509_ext_sub_alt_name, parse_alternative_name},
    {pl_pbl_secx509_ext_basic_constraint, parse_basic_constraints},
    {pl_pbl_secx509_ext_tcg_range, parse_tcg_range},
    {pl_pbl_secx509_ext_name_constraint, ignore},
    {pl_pbl_secx509_ext_policy_constraint, ignore},
    {pl_pbl_secx509_ext_cert_policies, ignore},
};

bool parse_extension(secasn1_elem& fields, secx509_cert& certificate) {
  secasn1_elem oid;
  Extension extension;
  if (!read(fields, oid, kOidTag) || !read_optional_boolean(fields, extension.critical) ||
      !read(fields, extension.value, kAnyTag)) {
    return false;
  }
  for (const auto& known : kKnownExtensions) {
    if (same_bytes(oid.content(), known.oid)) return known.parse(extension, certificate);
  }
  return !extension.critical;
}

}  // namespace

bool parse_extensions(secasn1_elem& to_be_signed, secx509_cert& certificate) {
  return read_optional(to_be_signed, kExtensionsTag, [&](secasn1_elem& wrapper) {
    secasn1_elem list;
    const auto parse_one = [&](secasn1_elem& fields) {
      return parse_extension(fields, certificate) && close(list, fields);
    };
    return read(wrapper, list, kSequenceTag) && read_each(list, kSequenceTag, parse_one) &&
           close(wrapper, list);
  });
}

}  // namespace ravix
