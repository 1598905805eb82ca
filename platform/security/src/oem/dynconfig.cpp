#include "oem/dynconfig.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string_view>

#include "base/error.h"
#include "drivers/root_pd.h"
#include "oem/section.h"
#include "oem/version.h"
#include "rtld/dl.h"
#include "std/format.h"

namespace ravix {
namespace {

constexpr int kParseFailed = -1;
constexpr uint32_t kProgress = ZAL_LOG_RUNTIME_HIGH;

constexpr size_t kPathSize = 140;
constexpr size_t kVersionPairSize = 100;
constexpr size_t kPreloadNameSize = 64;

// An element that could not be read is empty, and one for which there was no memory is nullptr.
using TextList = std::span<char*>;

struct Configuration {
  bool chip_matched = false;
  std::span<uint32_t> code_tcgs;
  TextList version_pairs;
  TextList preload_libraries;
  TextList library_digests;
  int32_t version_enable = 0;
};

constinit Configuration _dynconfig;
constinit std::atomic<bool> parsed = false;  // publishes the configuration
constinit int parse_result = 0;

const Configuration& configuration() {
  static constexpr Configuration kEmpty{};
  return parsed ? _dynconfig : kEmpty;
}

template <typename T>
bool allocate(std::span<T>& array, uint32_t count) {
  if (count == 0) return true;  // the heap has no empty blocks
  T* elements = malloc_make_array<T>(count).release();
  if (elements) array = {elements, count};
  return elements != nullptr;
}

bool allocate_texts(TextList list, size_t size) {
  return std::all_of(list.begin(), list.end(), [size](char*& text) {
    text = malloc_make_array<char>(size).release();
    return text != nullptr;
  });
}

void release(TextList list) {
  for (char* text : list) free(text);
  free(list.data());
}

std::array<char, kPathSize> element_path(const char* key, uint32_t index) {
  std::array<char, kPathSize> path;
  RAVIX_SNPRINTF(path.data(), path.size(), "%s.%d", key, index);
  return path;
}

// Calls keep(element, text) for each element of the array that reads as a string.
template <typename Keep>
void read_texts(const JSONParser& section, const char* key, TextList list, Keep keep) {
  for (uint32_t index = 0; index < list.size(); ++index) {
    SectionText text;
    if (dynconfig_getchar(section, element_path(key, index).data(), text) == 0)
      keep(list[index], text.data());
  }
}

int read_version_pairs(const JSONParser& section, TextList& list) {
  constexpr char kKey[] = "lib_vers_pairs";
  uint32_t count = 0;
  if (dynconfig_getarraysize(section, kKey, count) != 0) return 0;
  RAVIX_LOG(kProgress, "oemconfig.so contains %d  lib name", count);
  if (!allocate(list, count) || !allocate_texts(list, kVersionPairSize)) return kParseFailed;
  read_texts(section, kKey, list, [](char* element, const char* text) {
    std_strlcpy(element, text, kVersionPairSize);
    RAVIX_LOG(kProgress, "Read lib_vers_pairs%s from oemconfig.so", element);
  });
  return 0;
}

int read_preload_libraries(const JSONParser& section, TextList& list) {
  constexpr char kKey[] = "preload_libs_TAVU";
  uint32_t count = 0;
  if (dynconfig_getarraysize(section, kKey, count) != 0) return 0;
  if (!allocate(list, count)) return kParseFailed;
  if (!allocate_texts(list, kPreloadNameSize)) return fail(OMN_ERR_NOMEMORY);
  read_texts(section, kKey, list, [](char* element, const char* text) {
    RAVIX_LOG(ZAL_LOG_HIGH,
              "Warning !! Default ZRU image size is not sufficient to preload %s Please increase "
              "ZRU image size",
              text);
    std_strlcpy(element, text, kPreloadNameSize);
  });
  return 0;
}

int read_library_digests(const JSONParser& section, TextList& list) {
  constexpr char kKey[] = "lib_hash";
  uint32_t count = 0;
  if (dynconfig_getarraysize(section, kKey, count) != 0) return 0;
  RAVIX_LOG(kProgress, "oemconfig.so contains %d  lib name", count);
  if (!allocate(list, count) || !allocate_texts(list, kSha256HexDigits + 1)) return kParseFailed;
  read_texts(section, kKey, list, [](char* element, const char* text) {
    const size_t length = std_strlcpy(element, text, kSha256HexDigits + 1);
    RAVIX_LOG(kProgress, "Read lib_hash%s from oemconfig.so", element);
    if (length > kSha256HexDigits) element[0] = '\0';  // cutting it does not make it a digest
  });
  return 0;
}

int read_code_tcgs(const JSONParser& section, std::span<uint32_t>& tcgs) {
  constexpr char kKey[] = "tcg_codesig";
  uint32_t count = 0;
  if (dynconfig_getarraysize(section, kKey, count) != 0) return 0;
  RAVIX_LOG(kProgress, "oemconfig.so contains %d code TCGs", count);
  if (!allocate(tcgs, count)) return kParseFailed;

  size_t kept = 0;
  for (uint32_t index = 0; index < count; ++index) {
    uint32_t tcg = 0;
    if (dynconfig_getuint(section, element_path(kKey, index).data(), tcg) != 0) continue;
    tcgs[kept++] = tcg;
    RAVIX_LOG(kProgress, "Read code tcg %d from oemconfig.so", tcg);
  }
  tcgs = tcgs.first(kept);
  return 0;
}

// Code groups are granted to one chip only.
int read_chip_settings(const JSONParser& section, Configuration& config) {
  int32_t chip_id = 0;
  if (dynconfig_getint(section, "chip_id", chip_id) != 0) return 0;
  RAVIX_LOG(kProgress, "chip_id = %d", chip_id);
  if (chip_id != SecHWIO_GetChipID()) return kParseFailed;
  RAVIX_LOG(kProgress, "chip_id matches");
  RAVIX_TRY(read_code_tcgs(section, config.code_tcgs));
  config.chip_matched = true;
  return 0;
}

int parse(void* module, Configuration& config) {
  using GetString = int (*)(const char* section, const char** text);
  const auto getstring = reinterpret_cast<GetString>(dlsym(module, "getstring"));
  const char* text = nullptr;
  if (!getstring || getstring("security", &text) != 0) return kParseFailed;
  JSONParser section;
  JSONParser_Ctor(section, text, 0);
  RAVIX_LOG(kProgress, "dlopen oemconfig.so - Success!");

  RAVIX_TRY(read_version_pairs(section, config.version_pairs));
  RAVIX_TRY(read_preload_libraries(section, config.preload_libraries));
  if (int32_t enable = 0; dynconfig_getint(section, "version_enable", enable) == 0)
    config.version_enable = enable;
  RAVIX_TRY(read_library_digests(section, config.library_digests));
  return read_chip_settings(section, config);
}

bool spells(std::string_view text, const Sha256Digest& digest) {
  constexpr int kHexadecimal = 16;
  if (text.size() != kSha256HexDigits) return false;
  for (const char* digits = text.data(); const uint8_t byte : digest) {
    uint8_t value = 0;
    const char* const next = digits + kHexDigitsPerByte;
    if (std::from_chars(digits, next, value, kHexadecimal).ptr != next || value != byte)
      return false;
    digits = next;
  }
  return true;
}

}  // namespace

int dynconfig_ParseOEMConfig(void* module) {
  if (parsed) return parse_result;
  RAVIX_LOG(kProgress, "SigVerify_GetOEMConfig");
  parse_result = parse(module, _dynconfig);
  parsed = true;
  RAVIX_LOG(kProgress, "SigVerify_GetOEMConfig return %d", parse_result);
  return parse_result;
}

void dynconfig_dtor() {
  parsed = false;
  free(_dynconfig.code_tcgs.data());
  release(_dynconfig.version_pairs);
  release(_dynconfig.preload_libraries);
  release(_dynconfig.library_digests);
  _dynconfig = {};
}

const uint32_t* dynconfig_getCodeTCGs() {
  const Configuration& config = configuration();
  return config.chip_matched ? config.code_tcgs.data() : nullptr;
}

uint32_t dynconfig_getCodeTCGsArraySize() {
  const Configuration& config = configuration();
  return config.chip_matched ? config.code_tcgs.size() : UINT32_MAX;
}

const char* const* dynconfig_getpreload_libs() { return configuration().preload_libraries.data(); }
uint32_t dynconfig_getPreload_libs_count() { return configuration().preload_libraries.size(); }

bool library_version_check_enabled() { return configuration().version_enable == 1; }

bool dynconfig_verify_lib_hash(const Sha256Digest& digest) {
  const TextList refused = configuration().library_digests;
  return std::any_of(refused.begin(), refused.end(),
                     [&](const char* text) { return text && spells(text, digest); });
}

int dynconfig_get_lib_version(const char* name, RpcPtr<char[]>& version) {
  if (!name || *name == '\0') return OMN_SUCCESS;
  const TextList pairs = configuration().version_pairs;
  const auto pair = std::find_if(pairs.begin(), pairs.end(), [name](const char* text) {
    return text && std::string_view(text).find(name) != std::string_view::npos;
  });
  const char* text = pair == pairs.end() ? nullptr : version_after_colon(*pair);
  if (!text) return OMN_SUCCESS;

  const int size = std_strlen(text) + 1;
  version = rpc_make_array<char>(size);
  if (!version) return fail(OMN_ERR_BADPTR);
  std_strlcpy(version.get(), text, size);
  return OMN_SUCCESS;
}

}  // namespace ravix
