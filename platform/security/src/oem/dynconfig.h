// What the PD keeps of the OEM configuration's section "security".
//
// The loader's thread parses it once, before it lets the loads that wait for it go on; only they
// read it, without a lock. Until it has been published the getters see an empty configuration,
// except on the threads of the configuration's own load.
#pragma once

#include <cstdint>

#include "base/heap.h"
#include "security/sha.h"

namespace ravix {

// Asks the module for its text. What was read before a failure stays in force, and a later call
// only repeats the result.
[[nodiscard]] int dynconfig_ParseOEMConfig(void* module);
// Puts what was parsed in force. The release clears it, for a parse anew; it is for what was never
// published, since a reader may hold what was, for as long as the process lives.
void dynconfig_publish();
void dynconfig_dtor();

// nullptr and UINT32_MAX unless the configuration names this chip.
[[nodiscard]] const uint32_t* dynconfig_getCodeTCGs();
[[nodiscard]] uint32_t dynconfig_getCodeTCGsArraySize();

// An entry for which there was no memory is nullptr.
[[nodiscard]] const char* const* dynconfig_getpreload_libs();
[[nodiscard]] uint32_t dynconfig_getPreload_libs_count();

// Whether every module must state its version.
[[nodiscard]] bool library_version_check_enabled();
// Whether this digest of a module's table is a refused one.
[[nodiscard]] bool dynconfig_verify_lib_hash(const Sha256Digest& digest);
// The highest refused version, from the first pair whose text contains `name`. Without one it
// succeeds and leaves `version` alone.
[[nodiscard]] int dynconfig_get_lib_version(const char* name, RpcPtr<char[]>& version);

}  // namespace ravix
