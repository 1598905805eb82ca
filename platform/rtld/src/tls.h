// Thread-local storage of modules. The blocks themselves are the operating system's.
#pragma once

#include <cstdint>

#include "object.h"

namespace ravix {

inline constexpr uint32_t kShellTlsModule = 1;

// Checks the segment and gives the object a module index, which is never used again.
[[nodiscard]] int adopt_tls_segment(rtld_obj& obj, const elf::Phdr& segment);

// The calling thread's instance, or nullptr.
void* _rtld_tls_get_addr(uint32_t module, uint32_t offset);

}  // namespace ravix
