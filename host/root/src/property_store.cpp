#include "property_store.h"

#include <iterator>

#include "wire/root_pd.h"

namespace ravix::root {
namespace {

// A handle is this mark and the directory's index.
constexpr uint32_t kHandleMark = 0x706f7270;

struct Contents {
  PropertyValue value;
  const void* bytes = nullptr;
  size_t size = 0;
};

uint32_t length_of(const auto& items) { return static_cast<uint32_t>(items.size()); }

Contents contents_of(uint32_t number) { return {{PropertyType::Number, sizeof number, number}}; }
Contents contents_of(const std::string& text) {
  return {{PropertyType::String, length_of(text)}, text.c_str(), text.size() + 1};
}
Contents contents_of(const std::vector<uint8_t>& bytes) {
  return {{PropertyType::Bytes, length_of(bytes)}, bytes.data(), bytes.size()};
}
Contents contents_of(const std::vector<uint32_t>& words) {
  return {{PropertyType::Words, length_of(words)}, words.data(), std::span(words).size_bytes()};
}
Contents contents_of(const Property* property) {
  return std::visit([](const auto& value) { return contents_of(value); }, *property);
}

}  // namespace

int PropertyStore::open(Words words) const {
  const auto directory = properties_.find(std::string(take_text(words)));
  auto* handle = take_record<PropertyHandle>(words);
  if (!handle) return OMN_ERR_BADPARM;
  if (directory == properties_.end()) return OMN_ERR_NOTFOUND;
  *handle = {{kHandleMark, static_cast<uint32_t>(std::distance(properties_.begin(), directory))}};
  return OMN_SUCCESS;
}

int PropertyStore::describe(Words words) const {
  const Property* property = find(words);
  return property ? reply(words, contents_of(property).value) : OMN_ERR_NOTFOUND;
}

int PropertyStore::read(Words words) const {
  const Property* property = find(words);
  if (!property) return OMN_ERR_NOTFOUND;
  const Contents contents = contents_of(property);
  if (contents.size == 0) return reply(words, contents.value);

  const auto* value = words.pointer<const PropertyValue>();
  if (!value || value->type != contents.value.type || value->length != contents.value.length ||
      !value->buffer<void>()) {
    return OMN_ERR_BADPARM;
  }
  memcpy(value->buffer<void>(), contents.bytes, contents.size);
  return OMN_SUCCESS;
}

const Property* PropertyStore::find(Words& words) const {
  const auto* handle = take_record<const PropertyHandle>(words);
  const std::string_view name = take_text(words);
  const uint32_t id = words.u32();
  if (!handle) return nullptr;
  const auto [mark, index] = handle->words;
  if (mark != kHandleMark || index >= properties_.size()) return nullptr;

  const PropertyDirectory& directory = std::next(properties_.begin(), index)->second;
  const auto found = directory.find(name.empty() ? std::to_string(id) : std::string(name));
  return found == directory.end() ? nullptr : &found->second;
}

}  // namespace ravix::root
