// Typed reads of the device configuration.
#pragma once

#include <cstdint>
#include <optional>

#include "base/heap.h"
#include "security/sha.h"
#include "wire/root_pd.h"

namespace ravix {

struct ByteSequence {
  MallocPtr<uint8_t[]> data;
  uint32_t size = 0;

  [[nodiscard]] ByteView bytes() const { return {data.get(), size}; }
};

[[nodiscard]] std::optional<PropertyHandle> open_properties(const char* directory);

// A property of another type counts as absent.
[[nodiscard]] uint32_t GetProp_uint32(const PropertyHandle& directory, const char* key,
                                      uint32_t fallback);
[[nodiscard]] std::optional<ByteSequence> GetProp_byteseq(const PropertyHandle& directory,
                                                          const char* key);

}  // namespace ravix
