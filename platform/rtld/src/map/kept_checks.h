// What a module's checks read when it was mapped, kept for an object of the device's own load, so
// that another open can have the same checks made before the object is shared with it.
#pragma once

#include <span>

#include "services.h"

namespace ravix {

struct KeptChecks {
  RtldPtr<uint8_t[]> header_page;
  uint32_t header_size = 0;
  RtldPtr<uint8_t[]> hash_segment;  // nullptr for an unsigned module
  uint32_t hash_size = 0;
  uint32_t signed_size = 0;  // what the signature check is told of it
  RtldPtr<char[]> version;   // the library-version note's text, or nullptr
};
using KeptChecksPtr = RtldPtr<KeptChecks>;

// Records an error when out of memory.
[[nodiscard]] KeptChecksPtr keep_checks(std::span<const uint8_t> header_page,
                                        std::span<const uint8_t> hash_segment, uint32_t signed_size,
                                        const char* version);

// The signature check and the library-version check, made again as the installed table makes them
// for a fresh load of `name`. It may wait for the device's configuration, so the API lock must not
// be held. 0, or -1 with the reason recorded.
[[nodiscard]] int check_again(const char* name, const KeptChecks& checks);

}  // namespace ravix
