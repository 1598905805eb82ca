// The object identifiers that certificates are searched for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "wire/signing.h"

namespace ravix {

// An identifier's DER content: the first two arcs in one byte, each of the others in base 128.
template <uint32_t kFirst, uint32_t kSecond, uint32_t... kRest>
constexpr auto encode_oid() {
  constexpr auto digits = [](uint32_t arc) {
    size_t count = 1;
    while ((arc >>= 7) != 0) ++count;
    return count;
  };
  std::array<uint8_t, (1 + ... + digits(kRest))> bytes = {kFirst * 40 + kSecond};
  size_t next = 1;
  for (const uint32_t arc : std::array{kRest...}) {
    for (size_t left = digits(arc); left-- > 0;)
      bytes[next++] = (arc >> 7 * left & 0x7f) | (left > 0 ? 0x80 : 0);
  }
  return bytes;
}

inline constexpr auto pl_pbl_secx509_asn1_rsa = encode_oid<1, 2, 840, 113549, 1, 1, 1>();
inline constexpr auto pl_pbl_secx509_md2WithRSAEncryption =
    encode_oid<1, 2, 840, 113549, 1, 1, 2>();
inline constexpr auto pl_pbl_secx509_md5WithRSAEncryption =
    encode_oid<1, 2, 840, 113549, 1, 1, 4>();
inline constexpr auto pl_pbl_secx509_sha1WithRSAEncryption =
    encode_oid<1, 2, 840, 113549, 1, 1, 5>();
inline constexpr auto pl_pbl_secx509_sha256WithRSAEncryption =
    encode_oid<1, 2, 840, 113549, 1, 1, 11>();

inline constexpr auto pl_pbl_secx509_ext_sub_key_id = encode_oid<2, 5, 29, 14>();
inline constexpr auto pl_pbl_secx509_ext_key_usage = encode_oid<2, 5, 29, 15>();
inline constexpr auto pl_pbl_secx509_ext_sub_alt_name = encode_oid<2, 5, 29, 17>();
inline constexpr auto pl_pbl_secx509_ext_basic_constraint = encode_oid<2, 5, 29, 19>();
inline constexpr auto pl_pbl_secx509_ext_name_constraint = encode_oid<2, 5, 29, 30>();
inline constexpr auto pl_pbl_secx509_ext_cert_policies = encode_oid<2, 5, 29, 32>();
inline constexpr auto pl_pbl_secx509_ext_auth_key_id = encode_oid<2, 5, 29, 35>();
inline constexpr auto pl_pbl_secx509_ext_policy_constraint = encode_oid<2, 5, 29, 36>();
inline constexpr auto pl_pbl_secx509_ext_ex_key_usage = encode_oid<2, 5, 29, 37>();
inline constexpr auto pl_pbl_secx509_ext_tcg_range =
    encode_oid<1, 3, 6, 1, 4, 1, kEnterpriseNumber, 9, 6, 3>();

inline constexpr auto pl_pbl_secx509_ex_key_sauth = encode_oid<1, 3, 6, 1, 5, 5, 7, 3, 1>();
inline constexpr auto pl_pbl_secx509_ex_key_cauth = encode_oid<1, 3, 6, 1, 5, 5, 7, 3, 2>();
inline constexpr auto pl_pbl_secx509_ex_key_code = encode_oid<1, 3, 6, 1, 5, 5, 7, 3, 3>();
inline constexpr auto pl_pbl_secx509_ex_key_email = encode_oid<1, 3, 6, 1, 5, 5, 7, 3, 4>();
inline constexpr auto pl_pbl_secx509_ex_key_time = encode_oid<1, 3, 6, 1, 5, 5, 7, 3, 8>();
inline constexpr auto pl_pbl_secx509_ex_key_ns_sgc = encode_oid<2, 16, 840, 1, 113730, 4, 1>();
inline constexpr auto pl_pbl_secx509_ex_key_ms_sgc = encode_oid<1, 3, 6, 1, 4, 1, 311, 10, 3, 3>();

}  // namespace ravix
