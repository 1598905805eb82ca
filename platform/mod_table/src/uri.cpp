#include "uri.h"

#include "base/error.h"
#include "trace.h"

namespace ravix::mod_table {
namespace {

constexpr std::string_view kScheme = "file://";
constexpr std::string_view kModuleVersion = "1.0";

class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  [[nodiscard]] bool at_end() const { return rest_.empty(); }

  bool skip(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  std::string_view take_until(std::string_view stops) {
    const size_t stop = rest_.find_first_of(stops);
    const std::string_view taken(rest_.data(), stop == rest_.npos ? rest_.size() : stop);
    rest_.remove_prefix(taken.size());
    return taken;
  }

 private:
  std::string_view rest_;
};

int bad_grammar(const char* rule, const char* expected) {
  RAVIX_LOG(ZAL_LOG_ERROR, "%s: %s failed for %s.", "parse_uri", rule, expected);
  return OMN_ERR_FAILED;
}

int missing(const char* part) { return bad_grammar("sbuf_many1", part); }

// A key may be shortened, and a later option replaces an earlier one.
int parse_options(Scanner& scanner, mod_uri& out) {
  while (scanner.skip("&") && !scanner.at_end()) {
    const std::string_view key = scanner.take_until("&=");
    if (key.empty()) return missing("notandoreq");
    const bool has_value = scanner.skip("=");
    const std::string_view value = scanner.take_until("&");
    if (has_value && value.empty()) return missing("notand");

    if (std::string_view("_modver").starts_with(key)) out.ver = value;
    if (std::string_view("_hpriority").starts_with(key)) out.hpriority = value;
  }
  return OMN_SUCCESS;
}

int parse_parts(Scanner& scanner, mod_uri& out) {
  scanner.skip("/");
  out.file = scanner.take_until("?");
  if (out.file.empty()) return missing("notqmark");
  MOD_TRACE("file:%.*s %d", width(out.file), out.file.data(), width(out.file));
  if (!scanner.skip("?")) return bad_grammar("sbuf_char", "qmark");
  out.sym = scanner.take_until("&");
  if (out.sym.empty()) return missing("notand");
  MOD_TRACE("sym:%.*s %d", width(out.sym), out.sym.data(), width(out.sym));
  RAVIX_TRY(parse_options(scanner, out));

  if (out.ver.empty() || !kModuleVersion.starts_with(out.ver)) return fail(OMN_ERR_VERSIONMISMATCH);
  MOD_TRACE("parse_uri file: %.*s", width(out.file), out.file.data());
  MOD_TRACE("parse_uri sym: %.*s", width(out.sym), out.sym.data());
  MOD_TRACE("parse_uri version: %.*s", width(out.ver), out.ver.data());
  MOD_TRACE("parse_uri handle_priority: %.*s", width(out.hpriority), out.hpriority.data());
  return OMN_SUCCESS;
}

}  // namespace

int parse_uri(const char* text, mod_uri& out) {
  out = {};
  MOD_TRACE("parse_uri %s %d", text, width(text));
  Scanner scanner(text);
  const int code = scanner.skip(kScheme) ? parse_parts(scanner, out) : OMN_SUCCESS;
  MOD_TRACE("parse_uri done: %s %d err:%d", text, width(text), code);
  return code;
}

}  // namespace ravix::mod_table
