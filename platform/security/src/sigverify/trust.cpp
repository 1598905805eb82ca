/*
 * Holds the process-wide trust state: the root digests and code groups that modules are judged by,
 * and the authenticator that checks their signatures. SigVerify_Init fills it from the device
 * configuration or built-in defaults and marks the OEM groups as pending. await_oem_configuration
 * loads the OEM configuration while that mark stands, and SigVerify_InitTCG adds its groups.
 * is_authentic then hands the authenticator the groups known at that moment.
 */
#include "sigverify/trust.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "base/error.h"
#include "base/lock.h"
#include "drivers/root_pd.h"
#include "kavo/system.h"
#include "oem/dynconfig.h"
#include "oem/loader.h"
#include "platform_libs/libraries.h"
#include "sigverify/context.h"
#include "sigverify/properties.h"
#include "std/format.h"
#include "trust/defaults.h"

namespace ravix {
namespace {

constexpr size_t kMaxRoots = 6;
constexpr int kDebugRoots = 4;
constexpr size_t kKeySize = 32;
constexpr uint32_t kModuleCodeSegment = 1;
constexpr int kStartFailed = 1;

// An image built with the second text as its marker also runs the ecosystem's modules, whatever
// groups the device trusts.
constexpr std::string_view ecosystem_magic =
    "Ravix ecosystem marker: this image runs only the code groups of its device";
constexpr std::string_view kEcosystemValue =
    "Ravix ecosystem marker: this image also runs the code groups open to all..";
// Both texts must keep this exact length when either is reworded.
static_assert(ecosystem_magic.size() == 74 && kEcosystemValue.size() == 74);
constexpr TcgRange kEcosystemRange = {.low = 0xec000000, .high = 0xec00ffff};
constexpr std::span<const uint32_t> blacklisted_tcgs;

struct DynArray {
  uint32_t* data = nullptr;
  size_t capacity = 0;
  size_t count = 0;
};

// Capacity grows by 8 at a time, and the first call works because realloc of a null pointer
// allocates. If memory runs out, the old block stays valid and the value is not added.
void DynArray_Add(DynArray& array, uint32_t value) {
  constexpr size_t kGrowth = 8;
  if (array.count == array.capacity) {
    void* grown = realloc(array.data, (array.capacity + kGrowth) * sizeof(uint32_t));
    if (!grown) return;
    array.data = static_cast<uint32_t*>(grown);
    array.capacity += kGrowth;
  }
  array.data[array.count++] = value;
}

struct sigverify_state {
  // Fixed once the library has started.
  std::array<Sha256Digest, kMaxRoots> roots{};
  // The first `root_count` entries are in use; roots_of_trust exposes only those.
  size_t root_count = 0;

  Mutex authenticator_mutex;  // guards these three; innermost
  pl_secboot_ctx authenticator;
  bool authenticator_ready = false;
  DynArray code_tcgs;

  Mutex oem_wait_mutex;  // lets one thread at a time wait for the OEM configuration
  std::atomic<bool> oem_pending = false;
};

constinit sigverify_state sigverify;
// Points at `sigverify` between Init and Deinit. roots_of_trust and await_oem_configuration use
// the object directly and so also work while this is null; before the start they find no roots and
// nothing pending.
constinit sigverify_state* me = nullptr;  // while the library is started

constexpr uint32_t kDebugEnabled = 0x2;
constinit uint32_t global_state = 0;

void add_configured_tcgs(const PropertyHandle& security) {
  if (const uint32_t tcg = GetProp_uint32(security, "tcg_codesig", 0)) SigVerify_AddCodeTCG(tcg);
  // The numbered keys must run without a gap from 0: with tcg_0, tcg_1 and tcg_3 present, the
  // search ends at the missing tcg_2.
  for (uint32_t index = 0;; ++index) {
    char key[kKeySize];
    RAVIX_SNPRINTF(key, sizeof(key), "tcg_%lu_codesig", index);
    const uint32_t tcg = GetProp_uint32(security, key, 0);
    if (tcg == 0) return;
    SigVerify_AddCodeTCG(tcg);
  }
}

// Unlike the numbered groups, a missing root does not end the search. The default root and these
// four together stay below kMaxRoots.
void add_debug_roots(const PropertyHandle& security) {
  for (int index = 0; index < kDebugRoots; ++index) {
    char key[kKeySize];
    RAVIX_SNPRINTF(key, sizeof(key), "root_%d", index);
    if (const auto root = GetProp_byteseq(security, key)) SigVerify_AddRootOfTrust(root->bytes());
  }
}

void read_static_config() {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "SigVerify_GetStaticConfig");
  const auto security = open_properties("/security");
  // Only a readable /security directory can drop the default root. If it does so and no debug root
  // is added, the list stays empty and SigVerify_start refuses modules.
  const bool no_default_root = security && GetProp_uint32(*security, "no_default_root", 0) != 0;
  if (security)
    add_configured_tcgs(*security);
  else
    SigVerify_AddCodeTCG(kDefaultCodeTcg);
  if (!no_default_root) SigVerify_AddRootOfTrust(aDefaultRoot);

  // The roots in the configuration count only when this check returns 0; the flag set here is also
  // what Sigverify_printstate reports.
  if (ptrace(KAVO_PTRACE_CHECK_DEBUG, 0, nullptr, nullptr) == 0) {
    global_state |= kDebugEnabled;
    if (security) add_debug_roots(*security);
  }

  const uint32_t oem_id = SecHWIO_GetOEMID();
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "OEM ID: 0x%x", oem_id);
  SigVerify_AddCodeTCG(oem_id);
}

const uint32_t* getOEMCodeTCGs() { return dynconfig_getCodeTCGs(); }
uint32_t getOEMCodeTCGsArraySize() { return dynconfig_getCodeTCGsArraySize(); }

const char* yes_or_no(uint32_t flag) { return flag ? "Yes" : "No"; }

}  // namespace

RAVIX_PLATFORM_LIBRARY(sigverify, SigVerify_Init, SigVerify_Deinit)

int SigVerify_Init() {
  // A repeated start succeeds without reading the configuration again.
  if (me) return 0;
  if (pl_lib_init(_pl_ZAL_pool) != OMN_SUCCESS) return kStartFailed;
  // Set before the steps below, since the authenticator lives in the state, the SigVerify_Add
  // functions reach it through `me`, and SigVerify_Deinit does nothing while `me` is null.
  me = &sigverify;
  me->authenticator_ready = pl_secboot_init(nullptr, &me->authenticator) == Secboot::Ok;
  if (!me->authenticator_ready) {
    SigVerify_Deinit();
    return kStartFailed;
  }
  read_static_config();
  me->oem_pending = true;
  return 0;
}

void SigVerify_Deinit() {
  if (!me) return;
  // DynArray has no destructor, so its memory must be freed before construct_at resets the
  // pointer.
  free(me->code_tcgs.data);
  if (me->authenticator_ready) pl_secboot_deinit(&me->authenticator);
  // Puts the fields back to their initial values, so a later start begins without roots or groups.
  std::construct_at(me);
  pl_lib_deinit(_pl_ZAL_pool);
  me = nullptr;
}

void SigVerify_AddRootOfTrust(ByteView digest) {
  // Outside a started library, with six roots already held, or for a digest that is not 32 bytes
  // long, the call is silently ignored.
  if (!me || me->root_count == kMaxRoots || digest.size() != kSha256Size) return;
  std::copy(digest.begin(), digest.end(), me->roots[me->root_count++].begin());
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "SigVerify_AddRootOfTrust, me->nNumRoots=%d",
            static_cast<int>(me->root_count));
}

void SigVerify_AddCodeTCG(uint32_t tcg) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "SigVerify_AddCodeTCG, tcg=%d", tcg);
  // Adding may move the array, which is_authentic lends to the authenticator under this same lock.
  // The library must be started, as `me` is used without a check.
  ScopedLock lock(me->authenticator_mutex);
  DynArray_Add(me->code_tcgs, tcg);
}

void SigVerify_InitTCG() {
  RAVIX_LOG(ZAL_LOG_HIGH, "SigVerify_InitTCG");
  if (const uint32_t* tcgs = getOEMCodeTCGs()) {
    for (const uint32_t tcg : std::span(tcgs, getOEMCodeTCGsArraySize())) SigVerify_AddCodeTCG(tcg);
  }
  // Cleared only after the groups are in, so a thread that sees it false in
  // await_oem_configuration finds them there.
  me->oem_pending = false;
  RAVIX_LOG(ZAL_LOG_HIGH, "done SigVerify_InitTCG");
}

std::span<const Sha256Digest> roots_of_trust() {
  return {sigverify.roots.data(), sigverify.root_count};
}

int await_oem_configuration() {
  if (!sigverify.oem_pending) return 0;
  ScopedLock lock(sigverify.oem_wait_mutex);
  // Tested again because another thread may have finished the load while this one waited for the
  // lock. If the load fails, the flag stays set and the next open tries again.
  if (sigverify.oem_pending) RAVIX_TRY(oemconfig_load());
  sigverify.oem_pending = false;
  return 0;
}

// Takes `root` as the trusted identity without comparing it to the known roots; the caller must
// have done that first, as check_signed does with is_trusted_root.
bool is_authentic(const Sha256Digest& root, const pl_secboot_image_info& image) {
  // Held over both authenticator calls, because they share one authenticator and `identity` points
  // into the group array. The fuses are set on each call, so groups added since the last one
  // count.
  ScopedLock lock(me->authenticator_mutex);
  const pl_secboot_fuse_block identity = {
      .root_digest = root,
      .trusted_tcgs = {me->code_tcgs.data, me->code_tcgs.count},
      .ecosystem = {.ecosystem = ecosystem_magic == kEcosystemValue,
                    .range = kEcosystemRange,
                    .blacklist = blacklisted_tcgs}};
  pl_secboot_verified_info verified;
  return pl_secboot_init_fuses(&me->authenticator, identity) == Secboot::Ok &&
         pl_secboot_authenticate(&me->authenticator, kModuleCodeSegment, &image, &verified) ==
             Secboot::Ok;
}

void Sigverify_printstate(uint32_t flags) {
  RAVIX_LOG(ZAL_LOG_HIGH, "OEM ID -----------------------> 0x%lx", uint32_t{SecHWIO_GetOEMID()});
  RAVIX_LOG(ZAL_LOG_HIGH, "Debug Fuse Enabled -----------> %s",
            yes_or_no(global_state & kDebugEnabled));
  RAVIX_LOG(ZAL_LOG_HIGH, "module: Module is signed -----> %s", yes_or_no(flags & kModuleSigned));
  // The signature line is printed only for a signed module, since it would mean nothing for
  // another.
  if (flags & kModuleSigned) {
    RAVIX_LOG(ZAL_LOG_HIGH, "module: Signature is valid ---> %s",
              yes_or_no(flags & kSignatureValid));
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "module: Static hash found ----> %s",
            yes_or_no(flags & kStaticHashFound));
}

}  // namespace ravix
