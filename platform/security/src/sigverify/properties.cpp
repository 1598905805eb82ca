/*
 * Reads typed values from the device configuration through the KUBSYS calls. A directory is opened
 * first, and its handle is then passed to the getters, which share read_property for the lookup,
 * the type check and the ownership of any buffer. Failures are passed out through the optional
 * `code`, which is left untouched on success.
 */
#include "sigverify/properties.h"

#include "base/error.h"
#include "drivers/root_pd.h"

namespace ravix {
namespace {

// Owns the buffer of whichever type the property turns out to have.
struct Property {
  PropertyValue value;
  MallocPtr<uint8_t[]> buffer;
};

void note(int* code, int value) {
  if (code) *code = value;
}

std::optional<Property> read_property(const PropertyHandle& directory, const char* key,
                                      PropertyType type, int* code) {
  Property property{};
  PropertyValue& value = property.value;
  if (const int result = KUBSYS_GetPropertyValue(&directory, key, 0, &value)) {
    note(code, result);
    return std::nullopt;
  }
  // Ownership is taken before the type check, so that a buffer of an unwanted type is freed on the
  // early return.
  if (value.type != PropertyType::Number) property.buffer.reset(value.buffer<uint8_t>());
  if (value.type != type) {
    note(code, OMN_ERR_NOTFOUND);
    return std::nullopt;
  }
  return property;
}

}  // namespace

std::optional<PropertyHandle> open_properties(const char* directory, int* code) {
  PropertyHandle handle{};
  if (const int result = KUBSYS_GetKUBPropertyHandleStr(directory, &handle)) {
    note(code, result);
    return std::nullopt;
  }
  return handle;
}

uint32_t GetProp_uint32(const PropertyHandle& directory, const char* key, uint32_t fallback,
                        int* code) {
  // A stored value equal to `fallback` looks the same as a failed read unless `code` is examined.
  const auto property = read_property(directory, key, PropertyType::Number, code);
  return property ? property->value.value : fallback;
}

std::optional<ByteSequence> GetProp_byteseq(const PropertyHandle& directory, const char* key,
                                            int* code) {
  auto property = read_property(directory, key, PropertyType::Bytes, code);
  if (!property) return std::nullopt;
  return ByteSequence{std::move(property->buffer), property->value.length};
}

}  // namespace ravix
