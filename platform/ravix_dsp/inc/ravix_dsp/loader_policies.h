// Two services that fit the runtime linker's table. The shell's own table leaves both out.
#pragma once

#include <cstdint>

namespace ravix {

struct rtld_shared_ctx;

// 1 unless the module was built for a newer architecture than the processor's, else 0.
[[nodiscard]] int check_arch_version(uint32_t e_flags);

// The pools for a shared module's read-only and writable segments. A micro image gets those that
// were set for its name; if there are none, the outputs stay as they are.
[[nodiscard]] int get_pool_ids(const char* name, int32_t* r_pool, int32_t* rw_pool,
                               rtld_shared_ctx* context);
// Setting a name again hides its earlier pools until the name is removed once.
[[nodiscard]] int ZAL_set_pool_ids(const char* name, int32_t r_pool, int32_t rw_pool);
int ZAL_remove_pool_ids(const char* name);

}  // namespace ravix
