// The formatter's engine: it parses a format and takes the arguments that it names.
#include <algorithm>
#include <cstdarg>

#include "ZAL/std.h"
#include "characters.h"
#include "format_conversion.h"
#include "terminated.h"

namespace ravix {
namespace {

using FloatFormatter = int (*)(FormatSpec spec, double value, BufBound& out);

constexpr int kPointerDigits = 8;

struct LengthModifier {
  const char* name;
  bool wide;  // takes 64 bits
};

// A name stands before any that is a prefix of it.
constexpr LengthModifier kLengthModifiers[] = {
    {"z", false}, {"hh", false}, {"h", false}, {"j", true}, {"L", true}, {"ll", true}, {"l", false},
};

// 0 means that the character, a NUL included, is no flag, which is what ends the loop in
// take_layout().
uint32_t flag_for(char ch) {
  switch (ch) {
    case '+':
      return FormatSpec::kPlus;
    case '-':
      return FormatSpec::kMinus;
    case '#':
      return FormatSpec::kAlternate;
    case ' ':
      return FormatSpec::kSpace;
    case '0':
      return FormatSpec::kZeroPad;
    default:
      return 0;
  }
}

// Walks the format once, from left to right. The cursor and the argument list advance together, so
// the parts of a conversion have to be taken in the order in which they are written: flags, width,
// precision, length, letter.
class Formatter {
 public:
  Formatter(BufBound& out, const char* format, va_list args, FloatFormatter format_float)
      : out_(out), cursor_(format), format_float_(format_float) {
    // The copy needs a va_end of its own, which the destructor gives it.
    va_copy(args_, args);
  }
  ~Formatter() { va_end(args_); }
  Formatter(const Formatter&) = delete;
  Formatter& operator=(const Formatter&) = delete;

  void run() {
    while (copy_literal_run()) {
      FormatSpec spec = take_layout();
      const bool wide = take_length_modifier();
      // A format that breaks off inside a conversion ends here, before the cursor could step over
      // the NUL.
      if (*cursor_ == '\0') return;
      spec.conversion = *cursor_++;
      convert(spec, wide);
    }
  }

 private:
  bool take(char ch) {
    if (*cursor_ != ch) return false;
    ++cursor_;
    return true;
  }

  // True when a conversion follows.
  bool copy_literal_run() {
    const char* const start = cursor_;
    cursor_ = std_strchrend(start, '%');
    BufBound_Write(&out_, start, static_cast<int>(cursor_ - start));
    return take('%');
  }

  // A '*' takes the count from the arguments, where it may be negative; one written in the format
  // never is. No digits give 0, so "%.f" asks for a precision of 0.
  int take_count() { return take('*') ? va_arg(args_, int) : text::take_decimal(cursor_); }

  FormatSpec take_layout() {
    FormatSpec spec;
    // A leading 0 is taken here as a flag, so "%05d" means zero padding and a width of 5.
    for (; flag_for(*cursor_) != 0; ++cursor_) spec.flags |= flag_for(*cursor_);
    spec.width = take_count();
    // A '*' width that is already negative means left as well, so only a positive one is turned
    // round: "%-8d" gives -8.
    if (spec.has(FormatSpec::kMinus) && spec.width > 0) spec.width = -spec.width;
    // Any negative precision counts as none given.
    if (take('.')) spec.precision = std::max(take_count(), kNoPrecision);
    return spec;
  }

  bool take_length_modifier() {
    // The table's order decides: "lld" matches "ll" and takes 64 bits, where trying "l" first
    // would take 32 and leave an 'l' as the conversion.
    for (const LengthModifier& modifier : kLengthModifiers) {
      if (*cursor_ != modifier.name[0]) continue;
      if (const char* rest = std_strbegins(cursor_, modifier.name)) {
        cursor_ = rest;
        return modifier.wide;
      }
    }
    return false;
  }

  // The 32-bit value widens with its sign, from which FormatNumber() tells a negative number.
  int64_t take_signed(bool wide) { return wide ? va_arg(args_, int64_t) : va_arg(args_, int32_t); }
  uint64_t take_unsigned(bool wide) {
    return wide ? va_arg(args_, uint64_t) : va_arg(args_, uint32_t);
  }

  void convert(FormatSpec& spec, bool wide) {
    switch (spec.conversion) {
      case 's':
        return write_string(spec, va_arg(args_, const char*));
      case 'c':
        return write_character(spec, static_cast<char>(va_arg(args_, int)));
      case 'p':
        return write_pointer(spec, take_unsigned(wide));
      case 'd':
      case 'i':
        return FormatNumber(spec, take_signed(wide), out_);
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        return FormatNumber(spec, take_unsigned(wide), out_);
      default:
        return write_other(spec);
    }
  }

  // A null string keeps the empty text of a new spec, so nothing but padding is printed for it.
  void write_string(FormatSpec spec, const char* string) {
    if (string) {
      spec.text = string;
      spec.text_length = spec.precision == kNoPrecision
                             ? std_strlen(string)
                             : text::length_within(string, spec.precision);
    }
    emit_field(spec, out_);
  }

  void write_character(FormatSpec spec, char ch) {
    // Points at the parameter, which lives until emit_field() has returned.
    spec.text = &ch;
    spec.text_length = 1;
    emit_field(spec, out_);
  }

  void write_pointer(FormatSpec spec, uint64_t address) {
    spec.conversion = 'X';
    // The precision also switches zero padding off, so a wider field is filled up with spaces.
    spec.precision = kPointerDigits;
    FormatNumber(spec, address, out_);
  }

  // Takes a double where there is a formatter for it. Otherwise the character itself is written
  // and no argument is taken, which is how "%%" gives '%'.
  void write_other(const FormatSpec& spec) {
    if (format_float_ && std_strchr("aefg", std_tolower(spec.conversion))) {
      format_float_(spec, va_arg(args_, double), out_);
    } else {
      BufBound_Putc(&out_, spec.conversion);
    }
  }

  BufBound& out_;
  const char* cursor_;
  FloatFormatter format_float_;
  va_list args_;
};

int std_strlprintf_inner(char* buffer, int size, const char* format, va_list args,
                         FloatFormatter format_float) {
  BufBound out;
  BufBound_Init(&out, buffer, size);
  // A null format leaves the output empty, but still terminated.
  if (format) Formatter(out, format, args, format_float).run();
  BufBound_ForceNullTerm(&out);
  // Leaves the terminator out of the count.
  return BufBound_Wrote(&out) - 1;
}

}  // namespace
}  // namespace ravix

int std_vsnprintf(char* buffer, int size, const char* format, va_list args) {
  return ravix::std_strlprintf_inner(buffer, size, format, args, ravix::FormatFloat);
}

int std_vstrlprintf(char* buffer, int size, const char* format, va_list args) {
  return ravix::std_strlprintf_inner(buffer, size, format, args, nullptr);
}

int std_snprintf(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std_vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int std_strlprintf(char* buffer, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std_vstrlprintf(buffer, size, format, args);
  va_end(args);
  return length;
}
