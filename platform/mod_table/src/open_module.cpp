#include "open_module.h"

#include "idl/stub.h"
#include "rtld/dl.h"
#include "trace.h"

namespace ravix::mod_table {
namespace {

auto outside_any_session(const Entry& entry) {
  return [&entry](uint32_t sc, remote_arg* args) { return entry.handle_invoke(0, sc, args); };
}

}  // namespace

RpcPtr<open_mod> open_mod::make(std::string_view uri_text) {
  return make_with_text<open_mod>(uri_text, uri_text.size());
}

open_mod::~open_mod() {
  if (library) dlclose(library);
}

int open_mod::parse() {
  RAVIX_TRY(parse_uri(text(), uri));
  if (uri.plain()) return OMN_SUCCESS;
  char* copy = text_of(*this) + strlen(text()) + 1;
  memcpy(copy, uri.file.data(), uri.file.size());
  file = copy;
  return OMN_SUCCESS;
}

int open_mod::open_session(const char* uri_text) {
  if (!entry.handle_invoke) return OMN_SUCCESS;
  idl::Handle session{};
  RAVIX_TRY(idl::call<remote_arg>(outside_any_session(entry), idl::kOpen, uri_text, &session));
  entry.handle64 = session.value;
  MOD_TRACE("allocated %llx", entry.handle64);
  return OMN_SUCCESS;
}

void open_mod::close_session() {
  if (!entry.handle_invoke) return;
  idl::call<remote_arg>(outside_any_session(entry), idl::kClose, {entry.handle64});
  MOD_TRACE("releasing %llx", entry.handle64);
}

}  // namespace ravix::mod_table
