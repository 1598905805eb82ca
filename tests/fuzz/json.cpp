// JSON: every operation of the reader, and then the text as an OEM configuration.
//
// Input: a line that serves as a path and as a module's version note, then the text.
#include "json/json.h"

#include <nlohmann/json.hpp>

#include "checked_heap.h"
#include "input.h"
#include "oem/dynconfig.h"
#include "security/library_version.h"

namespace ravix::fuzz {
namespace {

using Reference = nlohmann::json;

// Bounds the recursion of read_value: a value at depth 8 is still read itself, but its members are
// not visited.
constexpr int kDeepest = 8;

// Each seed is the first line, a newline and the text, just as run splits them.
constexpr std::string_view kSeeds[] = {
    "libcodec.so: 1.10.3\n"
    R"({"chip_id": 521, "tcg_codesig": [7, 4294967295, 1e3], "version_enable": 0,
        "lib_vers_pairs": ["libcodec.so: 1.10.2", "libold.so:3"], "preload_libs_TAVU": ["libx.so"],
        "lib_hash": ["e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"]})",
    "a.b.1\n"
    R"({"a": {"b": [null, {"c\u0041": true}, false]}, "numbers": [-0, -2147483648, 2.5e-3, 1E+2],
        "text": "q\"\\\/\b\f\n\r\t\u00e9\u20ac\ud83d\ude00", "": [[], {}]})",
};

// How configure passes its text to getstring, which the configuration reader calls without any
// context. It has to stay alive until configure returns.
const char* configuration_text = nullptr;

// With `reference`, the text is well-formed and that is what another reader makes of the value.
void read_string(const JSONParser& parser, uint32_t offset, const Reference* reference) {
  // The call without a buffer only asks for the size, which includes the terminating NUL.
  uint32_t needed = 0;
  const bool read = JSONParser_GetString(parser, offset, nullptr, 0, &needed) == 0;
  require(!reference || read == reference->is_string(), "strings are read, and nothing else");
  if (!read) return;
  // Tries too little room as well as enough. For "abc", needed is 4 and the sizes are 0, 1, 2, 3
  // and 4. Each buffer is exactly that long, so a write past the stated size leaves it.
  for (const uint32_t size : {0u, 1u, needed / 2, needed - 1, needed}) {
    const Block buffer(size);
    if (JSONParser_GetString(parser, offset, buffer.as<char>(), size, nullptr) != 0) continue;
    // Whatever the reader reports as success must be terminated; a buffer of size 0 has no room
    // even for that.
    if (size != 0) read_text(buffer.as<char>());
    // Each half of a surrogate pair stands alone here, so only text without any is compared.
    const bool comparable = reference && size == needed && std::ranges::count(buffer, 0xed) == 0;
    require(
        !comparable || reference->get<std::string>() == std::string(buffer.as<char>(), size - 1),
        "a string is decoded correctly");
  }
}

void read_number(const JSONParser& parser, uint32_t offset, const Reference* reference) {
  int32_t signed_value = 0;
  uint32_t unsigned_value = 0;
  double real = 0;
  const bool is_signed = JSONParser_GetInt(parser, offset, signed_value) == 0;
  const bool is_unsigned = JSONParser_GetUInt(parser, offset, unsigned_value) == 0;
  static_cast<void>(JSONParser_GetDouble(parser, offset, real));
  // What the reader makes of other values is not judged here, only that it copes with them.
  if (!reference || !reference->is_number()) return;
  const auto expected = reference->get<double>();
  // A refusal is accepted, as for 4294967295 read as a signed number, but a value that is returned
  // must be exact. Every 32-bit integer fits a double, so the comparison loses nothing.
  require(!is_signed || signed_value == expected, "a signed number has its value");
  require(!is_unsigned || unsigned_value == expected, "an unsigned number has its value");
}

// Puts each question to the value whatever its type, then descends into arrays and objects. The
// offset need not point at a value at all.
void read_value(const JSONParser& parser, uint32_t offset, int depth) {
  JSONType type{};
  bool truth = false;
  std::string_view text;
  static_cast<void>(JSONParser_GetType(parser, offset, type));
  static_cast<void>(JSONParser_GetBool(parser, offset, truth));
  static_cast<void>(JSONParser_IsNull(parser, offset));
  if (JSONParser_GetJSON(parser, offset, text) == 0) read_all(text.data(), text.size());

  const bool is_leaf = type == JSONType::String || type == JSONType::Number;
  // With false as the last argument, malformed text yields a discarded value instead of an
  // exception. Such text, like anything but a string or number, is read without a comparison.
  const Reference reference =
      is_leaf ? Reference::parse(text, nullptr, false) : Reference(Reference::value_t::discarded);
  read_string(parser, offset, reference.is_discarded() ? nullptr : &reference);
  read_number(parser, offset, reference.is_discarded() ? nullptr : &reference);
  if (depth == kDeepest) return;

  JSONEnum walk = 0;
  uint32_t key = 0;
  uint32_t value = 0;
  // Starting an array walk fails on anything else, and only then is an object tried.
  if (JSONParser_ArrayEnumInit(parser, offset, walk) == 0) {
    while (JSONParser_ArrayNext(parser, walk, value) == 0) read_value(parser, value, depth + 1);
  } else if (JSONParser_ObjectEnumInit(parser, offset, walk) == 0) {
    while (JSONParser_ObjectNext(parser, walk, key, value) == 0) {
      read_string(parser, key, nullptr);
      read_value(parser, value, depth + 1);
    }
  }
}

// The text has no NUL behind it, so the reader must go by its length.
void read_document(ByteView bytes, const char* path) {
  // An empty text would make size() - 1 below wrap around.
  if (bytes.empty()) return;
  const Block text(bytes);
  JSONParser parser;
  JSONParser_Ctor(parser, text.as<char>(), static_cast<int32_t>(text.size()));
  read_value(parser, 0, 0);
  // Starts at the last byte and then just past the end, where nothing may be read any more.
  read_value(parser, text.size() - 1, 0);
  read_value(parser, text.size(), 0);
  if (uint32_t value = 0; JSONParser_Lookup(parser, 0, path, 0, value) == 0)
    read_value(parser, value, 0);
}

bool configure(const char* text, const char* note) {
  configuration_text = text;
  // The getters below run even when parsing failed, so they must cope with a configuration that
  // was only partly read.
  const bool parsed = dynconfig_ParseOEMConfig(nullptr) == 0;
  if (const uint32_t* groups = dynconfig_getCodeTCGs())
    read_all(groups, dynconfig_getCodeTCGsArraySize() * sizeof(uint32_t));
  for (const char* name : std::span(dynconfig_getpreload_libs(), dynconfig_getPreload_libs_count()))
    read_text(name);
  static_cast<void>(dynconfig_verify_lib_hash(sha256({})));

  int refusal = 0;
  // An empty line stands for a module without a version note.
  version_verification(*note ? note : nullptr, nullptr, 0, nullptr, 0, "libfuzzed.so", &refusal);
  dynconfig_dtor();
  return parsed;
}

// For the two places that take C strings, the line and the configuration; read_document gets its
// text without the NUL.
Bytes terminated(ByteView text) { return Writer().bytes(text).record('\0'); }

std::vector<Bytes> seeds() {
  std::vector<Bytes> inputs;
  for (const std::string_view seed : kSeeds) inputs.push_back(Writer().bytes(bytes_of_text(seed)));
  return inputs;
}

bool run(ByteView bytes) {
  Reader input(bytes);
  // Without a newline the search ends at the end of the input, so all of it becomes the line and
  // the text is empty.
  const Block line(terminated(input.bytes(std::ranges::find(bytes, '\n') - bytes.begin())));
  input.bytes(1);
  read_document(input.rest(), line.as<char>());
  // The temporary block lives until the end of the full expression, and so for the whole of
  // configure.
  return configure(Block(terminated(input.rest())).as<char>(), line.as<char>());
}

// The function that find_getstring hands out whatever name is looked up; it ignores the key and
// gives the whole text.
int getstring(const char*, const char** text) {
  *text = configuration_text;
  return 0;
}

}  // namespace

// The build sends the configuration reader's call of dlsym here.
extern "C" void* find_getstring(void*, const char*) { return reinterpret_cast<void*>(getstring); }

const Target kTarget = {.seeds = seeds, .run = run, .keep_layout = false};

}  // namespace ravix::fuzz
