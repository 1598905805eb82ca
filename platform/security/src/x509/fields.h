// The readers of a certificate's fields. Each gives false for a malformed one.
#pragma once

#include <algorithm>

#include "x509/x509.h"

namespace ravix {

[[nodiscard]] inline bool same_bytes(ByteView a, ByteView b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

[[nodiscard]] inline bool read(secasn1_elem& parent, secasn1_elem& child, DerTag tag) {
  return pl_pbl_secasn1_next_field(parent, child, tag) == Der::Ok;
}

[[nodiscard]] inline bool close(secasn1_elem& outer, const secasn1_elem& inner) {
  return pl_pbl_secasn1_close_sequence(outer, inner) == Der::Ok;
}

[[nodiscard]] inline bool is_absent(Der result) {
  return result == Der::OtherTag || result == Der::NoField;
}

// Hands the next field to `parse` if it has this tag.
template <typename Parse>
[[nodiscard]] bool read_optional(secasn1_elem& parent, DerTag tag, Parse parse) {
  secasn1_elem field;
  const Der result = pl_pbl_secasn1_next_field(parent, field, tag);
  return result == Der::Ok ? parse(field) : is_absent(result);
}

// Hands fields to `parse` for as long as they have this tag.
template <typename Parse>
[[nodiscard]] bool read_each(secasn1_elem& parent, DerTag tag, Parse parse) {
  for (secasn1_elem field;;) {
    const Der result = pl_pbl_secasn1_next_field(parent, field, tag);
    if (result != Der::Ok) return is_absent(result);
    if (!parse(field)) return false;
  }
}

// SEQUENCE { OID, anything }: the shape of an algorithm and of a name's attribute.
[[nodiscard]] inline bool read_identified_value(secasn1_elem& parent, ByteView& oid) {
  secasn1_elem pair, identifier, value;
  if (!read(parent, pair, kSequenceTag) || !read(pair, identifier, kOidTag)) return false;
  oid = identifier.content();
  return read(pair, value, kAnyTag) && close(parent, pair);
}

[[nodiscard]] bool pl_pbl_secx509_parse_sig_algorithm(secasn1_elem& parent,
                                                      SignatureAlgorithm& algorithm);
[[nodiscard]] bool pl_pbl_secx509_parse_unique_id(secasn1_elem& parent, secasn1_bit_string& id,
                                                  DerTag tag);
[[nodiscard]] bool pl_pbl_secx509_parse_dn(secasn1_elem& parent, secx509_dn& name,
                                           secx509_ou_fields* ou);
// The first directory name among the general names; an empty name when there is none.
[[nodiscard]] bool pl_pbl_secx509_parse_gen_name_for_dir(secasn1_elem names, secx509_dn& name);
[[nodiscard]] bool parse_extensions(secasn1_elem& to_be_signed, secx509_cert& certificate);

// 0 when the names are equal.
[[nodiscard]] inline int pl_pbl_secx509_name_cmp(const secx509_dn& a, const secx509_dn& b) {
  return same_bytes(a.content, b.content) ? 0 : 1;
}

}  // namespace ravix
