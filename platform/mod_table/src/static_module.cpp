#include "static_module.h"

#include "std/format.h"
#include "trace.h"

namespace ravix::mod_table {
namespace {

// The record of the same module under its canonical URI, which has no option but the version.
int make_canonical(open_mod& given, RpcPtr<open_mod>& canonical) {
  RAVIX_TRY(given.parse());
  const mod_uri& uri = given.uri;
  if (uri.plain()) return fail(OMN_ERR_BADSIZE);
  MOD_TRACE("file %.*s %d", width(uri.file), uri.file.data(), width(uri.file));
  MOD_TRACE("sym %.*s %d", width(uri.sym), uri.sym.data(), width(uri.sym));
  MOD_TRACE("version %.*s %d", width(uri.ver), uri.ver.data(), width(uri.ver));

  const size_t size =
      sizeof "file:///?&_modver=" + uri.file.size() + uri.sym.size() + uri.ver.size();
  const auto text = rpc_make_array<char>(size);
  if (!text) return fail(OMN_ERR_NORPCMEMORY);
  RAVIX_SNPRINTF(text.get(), size, "file:///%.*s?%.*s&_modver=%.*s", width(uri.file),
                 uri.file.data(), width(uri.sym), uri.sym.data(), width(uri.ver), uri.ver.data());
  MOD_TRACE("dm->uri:%s", text.get());

  canonical = open_mod::make(text.get());
  return canonical ? canonical->parse() : fail(OMN_ERR_NORPCMEMORY);
}

}  // namespace

int open_mod_table_open_from_static(open_mod_table& table, StaticKind kind, const char* uri,
                                    uint32_t& handle) {
  RpcPtr<open_mod> given = open_mod::make(uri);
  if (!given) return fail(OMN_ERR_NORPCMEMORY);

  RpcPtr<open_mod> canonical;
  std::optional<Entry> entry = find_static(kind, given->text());
  if (!entry) {
    RAVIX_TRY(make_canonical(*given, canonical));
    entry = find_static(kind, canonical->text());
    if (!entry) return fail(OMN_ERR_BADPTR);
  }
  const Entry* sm = &*entry;
  RAVIX_ASSERT(sm->handle_invoke || sm->invoke);

  RpcPtr<open_mod>& module = canonical ? canonical : given;
  module->entry = *entry;
  // The module sees the caller's options, too.
  RAVIX_TRY(module->open_session(given->text()));
  open_mod_table::Added added;
  RAVIX_TRY(table.add(std::move(module), added));
  handle = added.handle;
  return OMN_SUCCESS;
}

}  // namespace ravix::mod_table
