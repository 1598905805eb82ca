// The stdio calls that imply a standard stream, or allocate.
#include <algorithm>

#include "base/scope_exit.h"
#include "files.h"
#include "ravix_heap/user_heap.h"
#include "streams.h"

// Returns what `call` gives for `args`, the arguments that follow `format`.
#define RETURN_WITH_ARGS(call) \
  va_list args;                \
  va_start(args, format);      \
  const int result = (call);   \
  va_end(args);                \
  return result

namespace ravix::libc {
namespace {

constexpr size_t kFirstLineCapacity = 128;

// The length of the text that the format makes. It leaves `args` as they are.
int measure(const char* format, va_list args) {
  // vsnprintf uses up the list it is given, and module_vasprintf still needs the original for the
  // second pass that writes the text.
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return length;
}

// Doubles the capacity with a floor of 128, so 0 becomes 128 and then 256. Line and capacity
// change only on success, which leaves the caller's pair consistent after a failed allocation.
bool grow(char** line, size_t* capacity) {
  const size_t larger = std::max(kFirstLineCapacity, 2 * *capacity);
  auto* block = static_cast<char*>(userHeap_realloc(*line, larger));
  if (!block) return false;
  *line = block;
  *capacity = larger;
  return true;
}

}  // namespace

int module_vprintf(const char* format, va_list args) {
  const int length = vfprintf(module_stdout, format, args);
  // The length is reported only if the flush succeeds, so a failure to write the buffered text
  // shows up here as -1.
  return fflush(module_stdout) == 0 ? length : -1;
}

int module_printf(const char* format, ...) { RETURN_WITH_ARGS(module_vprintf(format, args)); }

int module_vprintf_chk(int, const char* format, va_list args) {
  return module_vprintf(format, args);
}

int module_printf_chk(int, const char* format, ...) {
  RETURN_WITH_ARGS(module_vprintf(format, args));
}

// Goes through module_printf for its flush; the result counts the newline.
int module_puts(const char* text) { return module_printf("%s\n", text); }

int module_putchar(int character) { return fputc(character, module_stdout); }

int module_getchar() { return fgetc(module_stdin); }

void module_perror(const char* prefix) {
  const bool prefixed = prefix && *prefix;
  fprintf(module_stderr, "%s%s%s\n", prefixed ? prefix : "", prefixed ? ": " : "", strerror(errno));
}

ssize_t module_getdelim(char** line, size_t* capacity, int delimiter, FILE* stream) {
  if (!line || !capacity) return refuse(EINVAL);
  // Without a block, whatever capacity the caller left there means nothing and must not be
  // trusted.
  if (!*line) *capacity = 0;
  // Held for the whole line so that threads sharing the stream cannot split it between them. The
  // lock is recursive, so fgetc may take it again, and the scope exit releases it on every return.
  flockfile(stream);
  const ScopeExit unlock([stream] { funlockfile(stream); });

  size_t length = 0;
  for (int character = 0; (character = fgetc(stream)) != EOF;) {
    // Room for this character and the terminator: at capacity 128, length 126 still fits, while
    // length 127 needs 129 and grows the block.
    if (length + 2 > *capacity && !grow(line, capacity)) return refuse(ENOMEM);
    (*line)[length++] = static_cast<char>(character);
    (*line)[length] = '\0';
    // fgetc gives 0 to 255, so a delimiter passed as a negative char must be brought into that
    // range to match.
    if (character == static_cast<unsigned char>(delimiter)) break;
  }
  // A last line without a delimiter is still returned; -1 means that nothing was read before the
  // end or an error.
  return length == 0 ? -1 : static_cast<ssize_t>(length);
}

ssize_t module_getline(char** line, size_t* capacity, FILE* stream) {
  return module_getdelim(line, capacity, '\n', stream);
}

int module_vasprintf(char** text, const char* format, va_list args) {
  const int length = measure(format, args);
  if (length < 0) return length;
  // One more for the terminator: "n=%d" with 42 measures 4 and takes 5 bytes.
  const size_t size = static_cast<size_t>(length) + 1;
  *text = static_cast<char*>(userHeap_malloc(size));
  return *text ? vsnprintf(*text, size, format, args) : refuse(ENOMEM);
}

int module_asprintf(char** text, const char* format, ...) {
  RETURN_WITH_ARGS(module_vasprintf(text, format, args));
}

int module_vasprintf_chk(char** text, int, const char* format, va_list args) {
  return module_vasprintf(text, format, args);
}

int module_asprintf_chk(char** text, int, const char* format, ...) {
  RETURN_WITH_ARGS(module_vasprintf(text, format, args));
}

}  // namespace ravix::libc
