// A chain: splitting it into certificates, and the rules between them.
#include "base/log.h"
#include "x509/fields.h"

namespace ravix {
namespace {

constexpr size_t kMaxChainSize = kMaxChainLength * 0xffff;
constexpr uint8_t kChainPadding = 0xff;
constexpr size_t kCaIndex = 1;

bool same_name(const secx509_dn& a, const secx509_dn& b) {
  return pl_pbl_secx509_name_cmp(a, b) == 0;
}

bool allows(const secx509_cert& certificate, uint32_t usage) {
  return !certificate.key_usage || (*certificate.key_usage & usage) != 0;
}

bool meets_constraints(const secx509_cert& certificate, uint32_t index,
                       const secx509_check_params& params) {
  if (params.required_usage == params.kNoUsageOrPathChecks) return true;
  if (index == params.end_index && params.required_usage != params.kAnyUsage &&
      !allows(certificate, params.required_usage)) {
    return false;
  }
  // The path length counts the authorities below this one.
  const auto& constraints = certificate.basic_constraints;
  return !constraints || !constraints->path_length || index <= *constraints->path_length + 1;
}

bool identifies(const AuthorityKeyId& id, const secx509_cert& issuer) {
  return (id.key_id.empty() || !issuer.subject_key_id ||
          same_bytes(id.key_id, *issuer.subject_key_id)) &&
         (id.serial.empty() || same_bytes(id.serial, issuer.serial)) &&
         (id.issuer.count == 0 || same_name(id.issuer, issuer.issuer));
}

bool may_have_issued(const secx509_cert& issuer, const secx509_cert& certificate) {
  return same_name(issuer.subject, certificate.issuer) &&
         (!certificate.authority_key_id || identifies(*certificate.authority_key_id, issuer)) &&
         allows(issuer, kUsageKeyCertSign) &&
         (!issuer.basic_constraints || issuer.basic_constraints->is_ca);
}

// From the first certificate with a range downwards, each narrows its issuer's.
std::optional<TcgRange> find_module_range(const secx509_cert_list& list) {
  std::optional<TcgRange> range;
  for (uint32_t index = list.count; index-- > 0;) {
    const std::optional<TcgRange>& own = list.certificates[index].tcg_range;
    if (!own && !range) continue;
    if (!own || own->low > own->high || !range.value_or(TcgRange{}).contains(*own))
      return std::nullopt;
    range = own;
  }
  if (!range) return TcgRange{};
  return list.count > kCaIndex && list.certificates[kCaIndex].tcg_range ? range : std::nullopt;
}

}  // namespace

Secx509 pl_pbl_secx509_parse_cert_buffer(ByteView chain, secx509_cert_list& list,
                                         secx509_ou_fields* ou) {
  if (chain.empty()) return Secx509::BadArgument;
  if (chain.size() > kMaxChainSize) return Secx509::BadChain;

  list.count = 0;
  for (secx509_cert& certificate : list.certificates) {
    const Secx509 result =
        pl_pbl_secx509_parse_certificate(chain, certificate, list.count == 0 ? ou : nullptr);
    if (result != Secx509::Ok) return result;
    chain = chain.subspan(certificate.encoding.size());
    ++list.count;
    if (same_name(certificate.issuer, certificate.subject)) break;
  }
  const bool only_padding_left =
      std::all_of(chain.begin(), chain.end(), [](uint8_t byte) { return byte == kChainPadding; });
  return list.count > 1 && only_padding_left ? Secx509::Ok : Secx509::BadChain;
}

Secx509 pl_pbl_secx509_check_cert_list(const secx509_cert_list& list,
                                       const secx509_check_params& params) {
  for (uint32_t index = 0; index < list.count; ++index) {
    const secx509_cert& certificate = list.certificates[index];
    if (!meets_constraints(certificate, index, params)) return Secx509::Malformed;
    if (index + 1 < list.count && !may_have_issued(list.certificates[index + 1], certificate))
      return Secx509::Malformed;
  }
  return list.count == 0 ? Secx509::Malformed : Secx509::Ok;
}

Secx509 pl_pbl_secx509_verify_tcg(const secx509_cert_list& list,
                                  std::span<const uint32_t> device_tcgs,
                                  const secx509_tcg_policy& policy) {
  const std::optional<TcgRange> range = find_module_range(list);
  if (!range) return Secx509::Malformed;
  const auto in_range = [&](uint32_t tcg) { return range->contains(tcg); };

  if (policy.ecosystem) {
    const auto refused = std::find_if(policy.blacklist.begin(), policy.blacklist.end(), in_range);
    if (refused != policy.blacklist.end()) {
      RAVIX_LOG(ZAL_LOG_ERROR, "Blacklisted TCG: 0X%x", *refused);
      return Secx509::Malformed;
    }
    if (policy.range.contains(*range)) return Secx509::Ok;
  }
  if (std::any_of(device_tcgs.begin(), device_tcgs.end(), in_range)) return Secx509::Ok;

  RAVIX_LOG(ZAL_LOG_ERROR, "Module does not contain trusted TCG, Module TCG range: 0X%x - 0X%x",
            range->low, range->high);
  for (const uint32_t tcg : device_tcgs) RAVIX_LOG(ZAL_LOG_ERROR, "Device TCG: 0X%x", tcg);
  return Secx509::Malformed;
}

}  // namespace ravix
