// Deciding whether a module's digest table can be believed.
#include <string_view>

#include "ZAL/par.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/principal.h"
#include "base/scope_exit.h"
#include "drivers/root_pd.h"
#include "oem/loader.h"
#include "security/sigverify.h"
#include "sigverify/context.h"
#include "sigverify/trust.h"

namespace ravix {
namespace {

struct sigverify_job {
  const char* name;
  ByteView page;
  ByteView hash_segment;
  sigverify_ctx** out;
  int result = 0;
};

int refuse(uint32_t flags) {
  Sigverify_printstate(flags);
  return kVerifyRefused;
}

int check_unsigned(const sigverify_job& job, sigverify_ctx& context) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Shared object %s is unsigned", job.name);
  uint32_t count = 0;
  if (const int code = Read_Hash_From_Devcfg(job.name, context, count))
    return code == kVerifyRefused ? refuse(0) : code;  // else the device's answer was not had
  context.static_hashes = true;
  context.digest_length = kSha256Size;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "Switching to HASHVERIFY for %s", job.name);
  if (ParseUnsignedELF(job.page, context) != 0 || count != context.segment_count())
    return refuse(kStaticHashFound);
  return 0;
}

void report_foreign_root(const Sha256Digest& digest) {
  RAVIX_LOG(ZAL_LOG_ERROR, "%ssig root: %02x,%02x,%02x,%02x %s", "code", digest[0], digest[1],
            digest[2], digest[3], "");
  for (int index = 0; const Sha256Digest& root : roots_of_trust()) {
    if (root[0] || root[1] || root[2] || root[3]) {
      RAVIX_LOG(ZAL_LOG_ERROR, "  image root[%d]: %02x,%02x,%02x,%02x %s", index, root[0], root[1],
                root[2], root[3], "");
    }
    ++index;
  }
  RAVIX_LOG(ZAL_LOG_ERROR, ":error: signature does not match image root");
}

bool is_trusted_root(const Sha256Digest& digest) {
  const auto roots = roots_of_trust();
  for (int index = 0; const Sha256Digest& root : roots) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "root[%d]: %02x,%02x,%02x,%02x", index, root[0], root[1],
              root[2], root[3]);
    if (root == digest) {
      RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "using root[%d] of %d", index,
                static_cast<int>(roots.size()));
      RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "oemid = %lx", uint32_t{SecHWIO_GetOEMID()});
      return true;
    }
    ++index;
  }
  report_foreign_root(digest);
  return false;
}

bool derive_digest_length(sigverify_ctx& context) {
  const uint32_t length = context.table.size() / context.segment_count();
  context.digest_length = length;
  return length * context.segment_count() == context.table.size() &&
         (length == kSha256Size || length == kSha1Size);
}

int check_signed(const sigverify_job& job, sigverify_ctx& context) {
  if (ParseELF(job.page, job.hash_segment, context) != 0 || context.root_certificate.empty())
    return refuse(kModuleSigned);
  const Sha256Digest root = sha256(context.root_certificate);
  const pl_secboot_image_info image = {.header = context.header,
                                       .code = context.table,
                                       .chain = context.chain,
                                       .signature = context.signature};
  if (!is_trusted_root(root) || !is_authentic(root, image) || !derive_digest_length(context))
    return refuse(kModuleSigned);
  return 0;
}

int SigVerify_start_impl(const sigverify_job& job) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "SigVerify_start_impl: %s", "codesig");
  if (roots_of_trust().empty()) return refuse(0);
  auto context = malloc_make<sigverify_ctx>();
  if (!context) return OMN_ERR_NOMEMORY;  // nothing was judged
  RAVIX_TRY(job.hash_segment.data() ? check_signed(job, *context) : check_unsigned(job, *context));
  *job.out = context.release();
  return 0;
}

void SigVerify_AuthWork(void* argument) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Work thread - SigVerify_AuthWork()");
  auto& job = *static_cast<sigverify_job*>(argument);
  job.result = SigVerify_start_impl(job);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Work thread - SigVerify_AuthWork(), return");
}

// The arithmetic needs more stack than a caller's thread can be counted on to have. The
// authenticator and the device's properties give one answer for a refusal and for memory that ran
// short, so a refusal is only one when no heap request failed meanwhile.
int SigVerify_start_Ex(sigverify_job job) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "SigVerify_start_Ex");
  const uint32_t failures = heap_failures();
  ZAL_par_block();
  const ScopeExit unblock(ZAL_par_unblock);
  if (const int code = ZAL_par_post(SigVerify_AuthWork, &job)) {
    RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "WorkThread_DoWork, err = %d", code);
    return code;
  }
  void* const context = &job;
  for (int done = 0, collected = 0; !done;) ZAL_par_collect(&context, &done, 1, &collected);
  if (job.result == kVerifyRefused && heap_failures() != failures) return OMN_ERR_NOMEMORY;
  return job.result;
}

// Without the configuration there is no telling whether it refuses a module. It cannot apply to
// its own load, though, which is the one open that no caller asks for and works for the device:
// the configuration and the libraries that it needs are judged by the device's roots and code
// groups alone. Every other open waits, whatever its name.
bool waits_for_configuration(const char* name) {
  if (!works_for_device()) return true;
  if (!name || std::string_view(name) != kOemConfigModule)
    RAVIX_LOG(ZAL_LOG_HIGH, "%s is needed by %s, and checked without it", name, kOemConfigModule);
  return false;
}

int await_configuration_for(const char* name) {
  const int code = await_oem_configuration();
  if (code != OMN_ERR_NOTREADY) return code;
  return RAVIX_FAIL(code, "Error 0x%x: OEM configuration could not be loaded, so %s is refused",
                    name);
}

}  // namespace

int SigVerify_start(const char* name, const uint8_t* header, uint32_t header_length,
                    const uint8_t* hash_segment, uint32_t hash_length, sigverify_ctx** context) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "SigVerify_start");
  if (waits_for_configuration(name)) RAVIX_TRY(await_configuration_for(name));

  return SigVerify_start_Ex(
      {.name = name,
       .page = {header, header_length},
       .hash_segment = hash_segment ? ByteView(hash_segment, hash_length) : ByteView(),
       .out = context});
}

int SigVerify_stop(sigverify_ctx* context) {
  const MallocPtr<sigverify_ctx> released(context);
  return 0;
}

}  // namespace ravix
