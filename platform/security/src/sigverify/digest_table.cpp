// A module's digest table as a whole: where an unsigned module gets one, and the table's own
// digest.
#include "base/error.h"
#include "sigverify/context.h"
#include "sigverify/properties.h"
#include "std/format.h"

namespace ravix {
namespace {

constexpr size_t kDirectoryNameSize = 100;
// Doubles as the fallback for a failed read, so a stored count of this value is treated as no
// count.
constexpr uint32_t kNoSegmentCount = UINT32_MAX;

// Absent, they are the device's answer; unread, they are none, and `code` tells why.
std::optional<ByteSequence> find_static_hashes(const char* name, uint32_t& count, int& code) {
  // Set first so that a null name, or a stored count equal to kNoSegmentCount, reads as the device
  // having no entry. A failed read replaces it with its own code.
  code = OMN_ERR_NOTFOUND;
  if (!name) return std::nullopt;
  char path[kDirectoryNameSize];
  RAVIX_SNPRINTF(path, sizeof(path), "/statichashes/%s", name);
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Looking for device_id: %s", path);
  const auto directory = open_properties(path, &code);
  if (!directory) return std::nullopt;

  count = GetProp_uint32(*directory, "num_segments", kNoSegmentCount, &code);
  if (count == kNoSegmentCount) return std::nullopt;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Number of segments: %d", count);
  return GetProp_byteseq(*directory, "hash", &code);
}

}  // namespace

// Tells a refusal from a failure to ask: only OMN_ERR_NOTFOUND becomes kVerifyRefused, while other
// codes go back to the caller, with -1 turned into OMN_ERR_NODRIVER.
int Read_Hash_From_Devcfg(const char* name, sigverify_ctx& context, uint32_t& count) {
  int code = OMN_ERR_NOTFOUND;
  auto hashes = find_static_hashes(name, count, code);
  if (!hashes) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Could not retrieve static hash for %s from DevCfg", name);
    if (code == OMN_ERR_NOTFOUND) return kVerifyRefused;
    return code == -1 ? OMN_ERR_NODRIVER : code;  // the driver gave no answer
  }
  // The view is taken before the move, which would leave `hashes->data` empty. The bytes stay
  // where they are and the context now owns them, so `table` lasts as long as `static_table`.
  context.table = hashes->bytes();
  context.static_table = std::move(hashes->data);
  return 0;
}

int SigVerify_get_lib_hash(ByteView page, ByteView hash_segment, Sha256Digest& out,
                           const char* name) {
  sigverify_ctx context;
  uint32_t count = 0;
  // A null hash segment, not merely an empty one, selects the configured table. Neither path
  // checks a signature, so the digest only identifies the table.
  RAVIX_TRY(hash_segment.data() ? ParseELF(page, hash_segment, context)
                                : Read_Hash_From_Devcfg(name, context, count));
  out = sha256(context.table);

  char text[kSha256HexDigits + 1];
  for (size_t index = 0; index < out.size(); ++index) {
    // Each byte takes its own digits, and the terminating NUL of one write is overwritten by the
    // next.
    const size_t at = kHexDigitsPerByte * index;
    RAVIX_SNPRINTF(&text[at], sizeof(text) - at, "%02x", out[index]);
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: HASH of library %s is %s", __func__, name, text);
  return 0;
}

}  // namespace ravix
