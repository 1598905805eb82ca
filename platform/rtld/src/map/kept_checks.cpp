/*
 * Keeps copies of what a module's checks read, and runs those checks again later from the copies
 * alone. keep_checks() gives either a complete record or nullptr, and check_again() passes the
 * record to the functions in the current _rtld_vtbl.
 */
#include "map/kept_checks.h"

#include <algorithm>

#include "address.h"
#include "diagnostics.h"
#include "map/map_object.h"
#include "state.h"

namespace ravix {
namespace {

RtldPtr<uint8_t[]> copy_bytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  auto copy = rtld_make_array<uint8_t>(bytes.size());
  if (copy) std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

KeptChecksPtr make_checks(std::span<const uint8_t> header_page,
                          std::span<const uint8_t> hash_segment, uint32_t signed_size,
                          const char* version) {
  auto checks = rtld_make<KeptChecks>();
  if (!checks) return nullptr;
  checks->header_page = copy_bytes(header_page);
  checks->header_size = header_page.size();
  checks->hash_segment = copy_bytes(hash_segment);
  checks->hash_size = hash_segment.size();
  checks->signed_size = signed_size;
  if (version) checks->version = rtld_copy_text(version);
  // copy_bytes() gives nullptr both for empty input and when memory runs out, so the sizes tell
  // the two apart: a missing hash segment or version is fine if none was passed in, but the header
  // page is required.
  const bool complete = checks->header_page && (hash_segment.empty() || checks->hash_segment) &&
                        (!version || checks->version);
  return complete ? std::move(checks) : nullptr;
}

}  // namespace

KeptChecksPtr keep_checks(std::span<const uint8_t> header_page,
                          std::span<const uint8_t> hash_segment, uint32_t signed_size,
                          const char* version) {
  KeptChecksPtr checks = make_checks(header_page, hash_segment, signed_size, version);
  if (!checks) RTLD_FAIL("failed to alloc %d bytes", header_page.size() + hash_segment.size());
  return checks;
}

int check_again(const char* name, const KeptChecks& checks) {
  const rtld_vtbl& table = _rtld_vtbl;
  // With no signature check installed, the version check is skipped too.
  if (!table.verify.start) return 0;
  const uint8_t* hashes = checks.hash_segment.get();
  sigverify_ctx* context = nullptr;
  const int started = table.verify.start(name, checks.header_page.get(), checks.header_size, hashes,
                                         checks.signed_size, &context);
  if (started != 0) return RTLD_FAIL("signature verify start failed for %s", name);
  table.verify.stop(context);

  if (!is_library_version_verification_enabled(table)) return 0;
  int result = 0;
  // The version check is told of an absent hash segment by kMapFailed, whereas the signature check
  // above gets nullptr. They also take different sizes, hash_size here and signed_size there.
  table.check_version(checks.version.get(), checks.header_page.get(), checks.header_size,
                      hashes ? hashes : dsp_pointer<uint8_t>(kMapFailed), checks.hash_size, name,
                      &result);
  return result == 0 ? 0 : RTLD_FAIL("library version verification failed for %s", name);
}

}  // namespace ravix
