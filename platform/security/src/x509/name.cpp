// Distinguished names, and the image's identity that the attestation subject carries.
#include <string_view>

#include "x509/fields.h"

namespace ravix {
namespace {

constexpr DerTag kDirectoryNameTag = constructed_tag(4);
constexpr size_t kValueDigits = 16;
constexpr size_t kValueDistance =
    kValueDigits + 1;  // from a value's first digit to its field's name

// The first digit is the most significant, however few of them there are.
uint64_t read_value(std::string_view digits) {
  constexpr std::string_view kHexadecimal = "0123456789ABCDEF";
  constexpr int kDigitBits = 4;
  uint64_t value = 0;
  for (size_t index = 0; index < kValueDigits; ++index) {
    const size_t digit = kHexadecimal.find(digits[index]);
    if (digit == kHexadecimal.npos) break;
    value |= uint64_t{digit} << (kValueDigits - 1 - index) * kDigitBits;
  }
  return value;
}

// Finds units such as "01 0000000000000009 SW_ID" anywhere in the name's bytes. The last one holds.
void scan_units(ByteView name, secx509_ou_fields& ou) {
  const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("SHA1")) ou.code_hash = CodeHash::Sha1;
    if (rest.starts_with("SHA256")) ou.code_hash = CodeHash::Sha256;
    if (at < kValueDistance) continue;
    const std::string_view digits = text.substr(at - kValueDistance);
    if (rest.starts_with("DEBUG")) ou.debug = read_value(digits);
    if (rest.starts_with("SW_ID")) ou.sw_id = read_value(digits);
    if (rest.starts_with("HW_ID")) ou.hw_id = read_value(digits);
  }
}

}  // namespace

bool pl_pbl_secx509_parse_dn(secasn1_elem& parent, secx509_dn& name, secx509_ou_fields* ou) {
  name = {};
  secasn1_elem sequence;
  if (!read(parent, sequence, kSequenceTag) || sequence.indefinite()) return false;
  name.content = sequence.content();
  if (ou) scan_units(name.content, *ou);

  const auto count_set = [&](secasn1_elem& set) {
    ByteView type;
    ++name.count;
    return read_identified_value(set, type);
  };
  return read_each(sequence, kSetTag, count_set) && close(parent, sequence);
}

bool pl_pbl_secx509_parse_gen_name_for_dir(secasn1_elem names, secx509_dn& name) {
  name = {};
  for (secasn1_elem entry;;) {
    const Der result = pl_pbl_secasn1_next_field(names, entry, kDirectoryNameTag);
    if (result == Der::Ok) return pl_pbl_secx509_parse_dn(entry, name, nullptr);
    if (result != Der::OtherTag || !read(names, entry, kAnyTag)) return result == Der::NoField;
  }
}

}  // namespace ravix
