// The attribute buffer is the application processor's memory: each value is copied out once, and
// only the copy is checked and used.
#include "ravix_process/attributes.h"

#include <algorithm>
#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/panic.h"
#include "drivers/root_pd.h"
#include "uprocess.h"

namespace ravix {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kWord = sizeof(uint32_t);
constexpr size_t kMaxLibraryPaths = 20;
constexpr char kReader[] = "ravix_get_uprocess_shared_buffer";

// Owned here and allocated with malloc. Path pointers handed out earlier are valid only until the
// next successful process_custom_dsp_libs(), which frees this text.
constinit char* custom_path_text = nullptr;  // the paths point into it
constinit std::array<char*, kMaxLibraryPaths> custom_dsp_path_libs{};
constinit size_t custom_lib_count = 0;

// Copies bytewise because entries may be unaligned. The caller must have checked that four bytes
// lie at `offset`.
uint32_t word_at(Bytes bytes, size_t offset = 0) {
  uint32_t word;
  memcpy(&word, bytes.data() + offset, kWord);
  return word;
}

// Writes terminators into `text`, so it needs a private copy, never the shared buffer. strtok_r
// skips empty parts: "a;;b" gives two paths. Paths after the twentieth are dropped.
void split_paths(char* text) {
  custom_lib_count = 0;
  char* rest = nullptr;
  for (char* path = strtok_r(text, ";", &rest); path && custom_lib_count < kMaxLibraryPaths;
       path = strtok_r(nullptr, ";", &rest)) {
    custom_dsp_path_libs[custom_lib_count++] = path;
  }
}

// A view that owns nothing. Each lookup walks the buffer again from its start.
class AttributeBuffer {
 public:
  AttributeBuffer(const void* buffer, uint32_t words) : buffer_(buffer), words_(words) {}

  [[nodiscard]] Bytes find(Attribute id) const {
    return process_attributes_shared_buffer_unpack(buffer_, words_, id);
  }

  // Empty when the attribute is absent, or too short; `complaint` is logged for the latter.
  [[nodiscard]] Bytes find(Attribute id, uint32_t least_size, const char* complaint) const {
    const Bytes payload = find(id);
    // A null data() means that the attribute is absent, which is normal and not logged. An entry
    // that is present with size 0 has a non-null data() and gets the complaint.
    if (!payload.data() || payload.size() >= least_size) return payload;
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error: %s: %s minimum size needed %u, actual size in proc shared buf %u", kReader,
              complaint, least_size, payload.size());
    return {};
  }

  [[nodiscard]] std::optional<uint32_t> word(Attribute id, const char* complaint) const {
    const Bytes payload = find(id, kWord, complaint);
    return payload.empty() ? std::nullopt : std::optional(word_at(payload));
  }

 private:
  const void* buffer_;
  uint32_t words_;
};

void read_identity(const AttributeBuffer& buffer, ProcessAttributes& attributes) {
  if (const auto pid = buffer.word(Attribute::ApplicationPid, "HLOS cpu pid invalid size,")) {
    attributes.application_pid = *pid;
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: HLOS cpu pid %d", kReader, *pid);
  }
  if (const auto domain =
          buffer.word(Attribute::EffectiveDomain, "HLOS effective domain id invalid size,")) {
    attributes.effective_domain = static_cast<int32_t>(*domain);
    RAVIX_LOG(ZAL_LOG_HIGH, "%s: HLOS effective domain id %d", kReader, *domain);
  }
}

int register_panic_codes(Bytes codes, uint32_t count) {
  // Dividing the size avoids the overflow that multiplying an untrusted count could cause. With 12
  // bytes of codes, a count of 3 passes and 4 is refused.
  if (count > codes.size() / kWord) return OMN_ERR_BADPARM;
  // A longer list is refused by its count, before any of it is read.
  uint32_t aligned[kMaxPanicCodes];
  memcpy(aligned, codes.data(), std::min(codes.size(), sizeof(aligned)));
  return zint_current_process1_panic_err_codes(0, aligned, static_cast<int>(count));
}

void read_panic_codes(const AttributeBuffer& buffer, uint32_t application_pid) {
  const Bytes payload =
      buffer.find(Attribute::PanicCodes, 2 * kWord, "panic error codes invalid size,");
  if (payload.empty()) return;
  // The count is the last word, after the codes. A payload of 16 bytes has 12 bytes of codes and
  // its count at offset 12; the minimum of two words is one code and the count.
  const Bytes codes = payload.first(payload.size() - kWord);
  const uint32_t count = word_at(payload, codes.size());
  if (const int code = register_panic_codes(codes, count)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: failed to set panic error codes", code, kReader);
    return;
  }
  RAVIX_LOG(ZAL_LOG_HIGH, "%s: user configured %d panic based error codes for HLOS pid %d", kReader,
            count, application_pid);
}

void read_library_paths(const AttributeBuffer& buffer) {
  const Bytes text = buffer.find(Attribute::LibraryPaths);
  // Tests data() and not the size, so that a present but empty text goes on to the parser and is
  // reported as unterminated.
  if (!text.data()) return;
  if (const int code = process_custom_dsp_libs(text))
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x : %s: Failed to parse custom dsp libs.", code, kReader);
}

void read_settings(const AttributeBuffer& buffer, ProcessAttributes& attributes) {
  if (const auto session = buffer.word(Attribute::SessionId, "HLOS session id invalid size,"))
    attributes.session_id = *session;
  if (const auto corner = buffer.word(Attribute::ClockVote, "DSP clock vote invalid size,"))
    attributes.clock_vote = static_cast<int32_t>(*corner);

  const Bytes limits =
      buffer.find(Attribute::UseAfterFree, kWord, "HPRT UAF config parameters invalid size,");
  if (!limits.empty()) {
    // The heap leaves a limit alone when its word is zero.
    uaf_config& config = attributes.use_after_free.emplace();
    // A shorter payload sets only the leading fields, and a longer one is cut to the size of the
    // structure.
    memcpy(&config, limits.data(), std::min(limits.size(), sizeof(config)));
  }

  if (const auto stacks =
          buffer.word(Attribute::ThreadStacks, "HLOS TSTACK capability invalid size, "))
    attributes.thread_stacks = *stacks != 0;
}

}  // namespace

Bytes process_attributes_shared_buffer_unpack(const void* buffer, uint32_t words, Attribute id) {
  // The byte size must fit 32 bits: 0x40000000 words would be 0x100000000 bytes, which wraps to 0
  // where size_t has 32 bits.
  if (id > Attribute::Last || !buffer || words == 0 || !fits_u32(uint64_t{words} * kWord))
    return {};
  const Bytes bytes(static_cast<const uint8_t*>(buffer), words * kWord);

  // Word 0 is the number of entries; each entry is a header word and its payload. With a first
  // payload of 8 bytes, the headers are at offsets 4 and 16. Sizes are not rounded up, so later
  // entries may be unaligned. Both the count and the buffer's end stop the walk.
  size_t offset = kWord;
  for (uint32_t left = word_at(bytes); left > 0 && fits(offset, kWord, bytes.size()); --left) {
    const uint32_t header = word_at(bytes, offset);
    const uint32_t size = header & kAttributeSizeMask;
    offset += kWord;
    // A payload that runs past the end also hides where the next header would be, so the search
    // ends here.
    if (!fits(offset, size, bytes.size())) break;
    if (header == attribute_header(id, size)) return bytes.subspan(offset, size);
    offset += size;
  }
  return {};
}

int process_custom_dsp_libs(Bytes text) {
  // Without a terminator, find() returns the end and the length equals the size; such a text is
  // refused and the previous list stays.
  const size_t length = std::find(text.begin(), text.end(), '\0') - text.begin();
  if (length == text.size()) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error: %s: CUSTOM_DSP_SEARCH_PATH_LIBS id has invalid size, minimum size needed %u, "
              "actual size in proc shared buf %u",
              __func__, length + 1, text.size());
    return OMN_ERR_BADPARM;
  }
  auto copy = malloc_make_array<char>(length + 1);
  if (!copy) return fail(OMN_ERR_NOMEMORY);
  memcpy(copy.get(), text.data(), length);
  // The table still points into the old text until split_paths() refills it, so nothing may read
  // the list between these two statements.
  free(std::exchange(custom_path_text, copy.release()));
  split_paths(custom_path_text);
  return OMN_SUCCESS;
}

std::span<char* const> get_custom_dsp_path_libs() {
  return std::span(custom_dsp_path_libs).first(custom_lib_count);
}

void ravix_get_uprocess_shared_buffer(ProcessAttributes& attributes) {
  uint32_t address = 0;
  uint32_t words = 0;
  // On failure `attributes` keeps the values that the caller gave it.
  if (const int code = ravix_get_process_config(&address, &words)) {
    RAVIX_LOG(ZAL_LOG_ERROR, "Error 0x%x: %s: ravix get config buffer va failed\n", code, kReader);
    return;
  }
  const AttributeBuffer buffer(dsp_pointer(address), words);
  // Goes first because the log line for the panic codes names the process id read here.
  read_identity(buffer, attributes);
  read_panic_codes(buffer, attributes.application_pid);
  read_library_paths(buffer);
  read_settings(buffer, attributes);
}

}  // namespace ravix
