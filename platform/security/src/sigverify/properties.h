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

// Where nothing is read, `code`, if given, tells why: OMN_ERR_NOTFOUND when the device has no such
// directory or property, or one of another type, which is its own answer; another code when the
// answer could not be had.
[[nodiscard]] std::optional<PropertyHandle> open_properties(const char* directory,
                                                            int* code = nullptr);
[[nodiscard]] uint32_t GetProp_uint32(const PropertyHandle& directory, const char* key,
                                      uint32_t fallback, int* code = nullptr);
[[nodiscard]] std::optional<ByteSequence> GetProp_byteseq(const PropertyHandle& directory,
                                                          const char* key, int* code = nullptr);

}  // namespace ravix
