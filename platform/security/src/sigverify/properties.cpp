#include "sigverify/properties.h"

#include "drivers/root_pd.h"

namespace ravix {
namespace {

// Owns the buffer of whichever type the property turns out to have.
struct Property {
  PropertyValue value;
  MallocPtr<uint8_t[]> buffer;
};

std::optional<Property> read_property(const PropertyHandle& directory, const char* key,
                                      PropertyType type) {
  Property property{};
  PropertyValue& value = property.value;
  if (KUBSYS_GetPropertyValue(&directory, key, 0, &value) != 0) return std::nullopt;
  if (value.type != PropertyType::Number) property.buffer.reset(value.buffer<uint8_t>());
  if (value.type != type) return std::nullopt;
  return property;
}

}  // namespace

std::optional<PropertyHandle> open_properties(const char* directory) {
  PropertyHandle handle{};
  if (KUBSYS_GetKUBPropertyHandleStr(directory, &handle) != 0) return std::nullopt;
  return handle;
}

uint32_t GetProp_uint32(const PropertyHandle& directory, const char* key, uint32_t fallback) {
  const auto property = read_property(directory, key, PropertyType::Number);
  return property ? property->value.value : fallback;
}

std::optional<ByteSequence> GetProp_byteseq(const PropertyHandle& directory, const char* key) {
  auto property = read_property(directory, key, PropertyType::Bytes);
  if (!property) return std::nullopt;
  return ByteSequence{std::move(property->buffer), property->value.length};
}

}  // namespace ravix
