// What the linker needs to know about the processor. Each port defines these under its own folder.
#pragma once

#include <cstdint>

namespace ravix {

struct rtld_obj;

namespace arch {

// The PLT GOT begins with three words that are not slots of functions.
inline constexpr uint32_t kPltGotSize = 3 * sizeof(void*);

// The e_machine of the code that this processor runs.
extern const uint16_t kMachine;

// Stores the object and the lazy binder's entry where the object's PLT looks for them.
void _rtld_setup_pltgot(const rtld_obj& obj);

}  // namespace arch
}  // namespace ravix
