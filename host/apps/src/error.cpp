/*
 * Turns a numeric code into readable text. The Error constructor puts describe's result into its
 * message, and describe takes the meaning from a switch generated from OMN_ERROR_CODES.
 */
#include "apps/error.h"

#include <sstream>

namespace ravix::apps {
namespace {

const char* meaning_of(int code) {
  switch (code) {
#define OMN_CASE(name, value, text) \
  case name:                        \
    return #name ": " text;
    OMN_ERROR_CODES(OMN_CASE)
#undef OMN_CASE
  }
  return nullptr;
}

}  // namespace

Error::Error(int code, const std::string& context, const std::string& detail)
    : std::runtime_error(context + ": " + describe(code) + (detail.empty() ? "" : "\n" + detail)),
      code_(code) {}

std::string describe(int code) {
  std::ostringstream text;
  // 14 becomes 0xe, and a negative code shows as its two's complement.
  text << std::showbase << std::hex << code;
  if (const char* meaning = meaning_of(code)) text << " (" << meaning << ")";
  return text.str();
}

}  // namespace ravix::apps
