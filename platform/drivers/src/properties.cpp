// The device configuration's properties, read from the root PD.
#include <algorithm>
#include <cstdlib>

#include "base/arithmetic.h"
#include "base/heap.h"
#include "connection.h"
#include "drivers/root_pd.h"

namespace ravix {
namespace {

using root_pd::Connection;
using root_pd::kSizeOf;
using Method = PlatformMethod;

constexpr int kFailed = -1;

uint64_t buffer_size_of(const PropertyValue& value) {
  switch (value.type) {
    case PropertyType::String:
      return uint64_t{value.length} + 1;
    case PropertyType::Words:
      return uint64_t{value.length} * sizeof(uint32_t);
    case PropertyType::Bytes:
      return value.length;
    default:
      return 0;
  }
}

bool has_buffer(PropertyType type) {
  return type == PropertyType::String || type == PropertyType::Bytes || type == PropertyType::Words;
}

}  // namespace

int KUBSYS_GetKUBPropertyHandleStr(const char* directory, PropertyHandle* handle) {
  return root_pd::invoke_or(kFailed, Method::OpenProperties, directory, length_of(directory),
                            handle, kSizeOf<PropertyHandle>);
}

int KUBSYS_GetPropertyValue(const PropertyHandle* handle, const char* name, uint32_t id,
                            PropertyValue* value) {
  if (!handle) return kFailed;
  RAVIX_CLIENT_LOG(ZAL_LOG_RUNTIME_HIGH, "stub prop handle %p%p", handle->words[0],
                   handle->words[1]);
  if (!value) return kFailed;
  const Connection driver;
  if (!driver) return kFailed;
  const auto ask = [&](Method method) {
    return driver.invoke(method, handle, kSizeOf<PropertyHandle>, name, length_of(name), id, value);
  };

  if (const int code = ask(Method::DescribeProperty); code != OMN_SUCCESS) {
    RAVIX_CLIENT_LOG(ZAL_LOG_RUNTIME_HIGH, "get property value size error. Requested for %s", name);
    return code;
  }
  RAVIX_CLIENT_LOG(ZAL_LOG_RUNTIME_HIGH, "prop value type: %u len: %u", value->type, value->length);
  if (!has_buffer(value->type)) return ask(Method::ReadProperty);

  value->value = 0;
  // An empty array is read too, into a block of its own: the heap refuses a block of no bytes.
  const uint64_t size = std::max(buffer_size_of(*value), uint64_t{1});
  MallocPtr<void> buffer(fits_u32(size) ? malloc(size) : nullptr);
  if (!buffer) return kFailed;
  value->value = dsp_address(buffer.get());
  const int code = ask(Method::ReadProperty);
  value->value = code == OMN_SUCCESS ? dsp_address(buffer.release()) : 0;
  return code;
}

}  // namespace ravix
