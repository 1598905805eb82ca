#include "security/library_version.h"

#include <cstring>

#include "base/error.h"
#include "dsp_ptr.h"
#include "oem/dynconfig.h"
#include "oem/version.h"
#include "rtld/placement.h"
#include "sigverify/context.h"

#define REFUSE(...) \
  (RAVIX_LOG_AT(ZAL_LOG_ERROR, "ravix_dsp_common", __LINE__, __VA_ARGS__), OMN_ERR_LOADFAILED)

namespace ravix {
namespace {

int judge_by_version(const char* note) {
  constexpr int kLimit = kMaxVersionText;
  if (strnlen(note, kLimit + 1) > kLimit)
    return REFUSE("Library NOTE segment length %d exceeds length limitation %d", kLimit + 1,
                  kLimit);
  const char* version = version_after_colon(note);
  if (!version) return REFUSE("Invalid NOTE segment format");

  char name[kLimit + 1] = {};
  std::memcpy(name, note, std::strcspn(note, " :"));
  RpcPtr<char[]> refused;
  if (dynconfig_get_lib_version(name, refused) != OMN_SUCCESS) return OMN_ERR_LOADFAILED;
  if (!refused || refused[0] == '\0') return OMN_SUCCESS;

  if (!is_valid_version(version)) return REFUSE("Invalid version in NOTE segment of library");
  if (!is_valid_version(refused.get()))
    return REFUSE("Invalid blacklisted version defined in oemconfig");
  if (version_cmp(refused.get(), version)) return OMN_SUCCESS;
  return REFUSE("Version not supported, Library version: %s, Blacklisted version: %s", version,
                refused.get());
}

int judge_by_digest(ByteView page, ByteView hash_segment, const char* name) {
  if (library_version_check_enabled())
    return REFUSE("Library loading failed, as library doesn't have version \n");
  Sha256Digest digest;
  if (SigVerify_get_lib_hash(page, hash_segment, digest, name) != 0) return OMN_SUCCESS;
  return dynconfig_verify_lib_hash(digest) ? REFUSE("Library hash blacklisted") : OMN_SUCCESS;
}

}  // namespace

void version_verification(const char* version_note, const uint8_t* header, uint32_t header_length,
                          const uint8_t* hash_segment, uint32_t hash_length, const char* name,
                          int* result) {
  const bool is_signed = hash_segment && hash_segment != dsp_pointer<uint8_t>(kMapFailed);
  const ByteView hashes = is_signed ? ByteView(hash_segment, hash_length) : ByteView();
  *result = version_note ? judge_by_version(version_note)
                         : judge_by_digest({header, header_length}, hashes, name);
}

}  // namespace ravix
