// What the PD keeps of the OEM configuration's section "security".
//
// The section is read once, key by key in this order. Every key may be absent, and an array key
// whose value is not an array counts as absent:
//   "lib_vers_pairs"     texts of a library name, a colon and its refused version (99 characters)
//   "preload_libs_TAVU"  names of libraries to preload (63 characters)
//   "version_enable"     an integer; 1 makes every module state its version
//   "lib_hash"           refused digests of modules' tables, 64 hexadecimal digits each
//   "chip_id"            an integer; without it the reading ends here
//   "tcg_codesig"        unsigned code groups, kept only when "chip_id" is this chip's
// A text is kept cut to its buffer, and an element that does not read as its key's kind is skipped:
// a text stays empty, a code group is left out. A chip id of another chip, or an allocation that
// fails, ends the reading with -1; no buffer for a preload name ends it with 0x80000402 instead.
// Either way what was read before stays in force, and a later parse gives the first result.
//
// The loader's thread parses, publishes, and only then ends its load, with a release store to the
// word that the other loads wait on. They read the configuration after that, without a lock. Until
// it is published every list is empty, but to the threads of the configuration's own load.
#include "oem/dynconfig.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <string_view>

#include "base/error.h"
#include "base/principal.h"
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

// An element for which there was no memory is nullptr.
using TextList = std::span<char*>;

struct Configuration {
  bool parsed = false;
  int result = 0;  // of the parse, for every later one
  bool chip_matched = false;
  std::span<uint32_t> code_tcgs;
  TextList version_pairs;
  TextList preload_libraries;
  TextList library_digests;
  int32_t version_enable = 0;
};

constinit Configuration _dynconfig;
constinit std::atomic<bool> published = false;

// A module that opens while the configuration is being read must not see half of it.
const Configuration& in_force() {
  static constexpr Configuration kNone;
  return published.load(std::memory_order_acquire) || works_for_device() ? _dynconfig : kNone;
}

void report_version_pair(char* pair, const char*) {
  RAVIX_LOG(kProgress, "Read lib_vers_pairs%s from oemconfig.so", pair);
}

void report_preload_library(char*, const char* name) {
  RAVIX_LOG(ZAL_LOG_HIGH,
            "Warning !! Default ZRU image size is not sufficient to preload %s Please increase "
            "ZRU image size",
            name);
}

// A longer text, once cut, is no digest: it stays empty.
void report_library_digest(char* digest, const char* text) {
  RAVIX_LOG(kProgress, "Read lib_hash%s from oemconfig.so", digest);
  if (std::string_view(text).size() > kSha256HexDigits) digest[0] = '\0';
}

// How one array of texts is kept.
struct TextArray {
  const char* key;
  const char* counted;  // what the line with the count calls the elements; nullptr for no line
  size_t size;          // of each element's buffer, with its NUL
  int no_buffer;        // the result when an element's buffer cannot be had
  void (*kept)(char* element, const char* text);  // called with each element kept, as read
};

constexpr TextArray kVersionPairs = {"lib_vers_pairs", " lib name", 100, kParseFailed,
                                     report_version_pair};
constexpr TextArray kPreloadLibraries = {"preload_libs_TAVU", nullptr, 64, OMN_ERR_NOMEMORY,
                                         report_preload_library};
constexpr TextArray kLibraryDigests = {"lib_hash", " lib name", kSha256HexDigits + 1, kParseFailed,
                                       report_library_digest};
constexpr char kCodeTcgs[] = "tcg_codesig";

// Ends the parse with `code`. -1 is its own refusal; a code of the common set also goes to the
// panic hook.
int failure(int code) { return code == kParseFailed ? code : fail(code); }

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

// The one reader of an array: counts its elements, has make_room(count) make room for them, whose
// result other than 0 ends the parse, and then calls read(index, path) for each element.
template <typename MakeRoom, typename Read>
int read_array(const JSONParser& section, const char* key, const char* counted, MakeRoom make_room,
               Read read) {
  uint32_t count = 0;
  if (dynconfig_getarraysize(section, key, count) != 0) return 0;
  if (counted) RAVIX_LOG(kProgress, "oemconfig.so contains %d %s", count, counted);
  RAVIX_TRY(make_room(count));
  for (uint32_t index = 0; index < count; ++index) read(index, element_path(key, index).data());
  return 0;
}

// Keeps each element that reads as a string.
int read_texts(const JSONParser& section, const TextArray& array, TextList& list) {
  const auto make_room = [&](uint32_t count) {
    if (!allocate(list, count)) return failure(kParseFailed);
    return allocate_texts(list, array.size) ? 0 : failure(array.no_buffer);
  };
  const auto read = [&](uint32_t index, const char* path) {
    SectionText text;
    if (dynconfig_getchar(section, path, text) != 0) return;
    std_strlcpy(list[index], text.data(), array.size);
    array.kept(list[index], text.data());
  };
  return read_array(section, array.key, array.counted, make_room, read);
}

int read_code_tcgs(const JSONParser& section, std::span<uint32_t>& tcgs) {
  size_t kept = 0;
  const auto make_room = [&](uint32_t count) {
    return allocate(tcgs, count) ? 0 : failure(kParseFailed);
  };
  const auto read = [&](uint32_t, const char* path) {
    uint32_t tcg = 0;
    if (dynconfig_getuint(section, path, tcg) != 0) return;
    tcgs[kept++] = tcg;
    RAVIX_LOG(kProgress, "Read code tcg %d from oemconfig.so", tcg);
  };
  RAVIX_TRY(read_array(section, kCodeTcgs, "code TCGs", make_room, read));
  tcgs = tcgs.first(kept);
  return 0;
}

// Code groups are granted to one chip only.
int read_chip_settings(const JSONParser& section, Configuration& config) {
  int32_t chip_id = 0;
  if (dynconfig_getint(section, "chip_id", chip_id) != 0) return 0;
  RAVIX_LOG(kProgress, "chip_id = %d", chip_id);
  if (chip_id != SecHWIO_GetChipID()) return failure(kParseFailed);
  RAVIX_LOG(kProgress, "chip_id matches");
  RAVIX_TRY(read_code_tcgs(section, config.code_tcgs));
  config.chip_matched = true;
  return 0;
}

int parse(void* module, Configuration& config) {
  using GetString = int (*)(const char* section, const char** text);
  const auto getstring = reinterpret_cast<GetString>(dlsym(module, "getstring"));
  const char* text = nullptr;
  if (!getstring || getstring("security", &text) != 0) return failure(kParseFailed);
  JSONParser section;
  JSONParser_Ctor(section, text, 0);
  RAVIX_LOG(kProgress, "dlopen oemconfig.so - Success!");

  RAVIX_TRY(read_texts(section, kVersionPairs, config.version_pairs));
  RAVIX_TRY(read_texts(section, kPreloadLibraries, config.preload_libraries));
  if (int32_t enable = 0; dynconfig_getint(section, "version_enable", enable) == 0)
    config.version_enable = enable;
  RAVIX_TRY(read_texts(section, kLibraryDigests, config.library_digests));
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
  if (_dynconfig.parsed) return _dynconfig.result;
  RAVIX_LOG(kProgress, "SigVerify_GetOEMConfig");
  _dynconfig.result = parse(module, _dynconfig);
  _dynconfig.parsed = true;
  RAVIX_LOG(kProgress, "SigVerify_GetOEMConfig return %d", _dynconfig.result);
  return _dynconfig.result;
}

void dynconfig_publish() { published.store(true, std::memory_order_release); }

void dynconfig_dtor() {
  published.store(false, std::memory_order_relaxed);
  free(_dynconfig.code_tcgs.data());
  release(_dynconfig.version_pairs);
  release(_dynconfig.preload_libraries);
  release(_dynconfig.library_digests);
  _dynconfig = {};
}

const uint32_t* dynconfig_getCodeTCGs() {
  const Configuration& config = in_force();
  return config.chip_matched ? config.code_tcgs.data() : nullptr;
}

uint32_t dynconfig_getCodeTCGsArraySize() {
  const Configuration& config = in_force();
  return config.chip_matched ? config.code_tcgs.size() : UINT32_MAX;
}

const char* const* dynconfig_getpreload_libs() { return in_force().preload_libraries.data(); }
uint32_t dynconfig_getPreload_libs_count() { return in_force().preload_libraries.size(); }

bool library_version_check_enabled() { return in_force().version_enable == 1; }

bool dynconfig_verify_lib_hash(const Sha256Digest& digest) {
  const TextList refused = in_force().library_digests;
  return std::any_of(refused.begin(), refused.end(),
                     [&](const char* text) { return text && spells(text, digest); });
}

int dynconfig_get_lib_version(const char* name, RpcPtr<char[]>& version) {
  if (!name || *name == '\0') return OMN_SUCCESS;
  const TextList pairs = in_force().version_pairs;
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
