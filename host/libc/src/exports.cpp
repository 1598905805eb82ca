// The C library's part of the shell's symbol table.
#include "toolchain/exports.h"

#include "files.h"
#include "module_calls.h"
#include "ravix_heap/user_heap.h"
#include "streams.h"
#include "toolchain/libc.h"

#define X RAVIX_DECLARE_EXPORT
#include "pure_functions.def"
#include "stream_functions.def"
#undef X

namespace ravix::libc {
namespace {

// clang-format off
const Export kExports[] = {
#define X RAVIX_EXPORT
#include "pure_functions.def"
#include "stream_functions.def"
#undef X
#define AS RAVIX_EXPORT_AS
#include "own_functions.def"
#undef AS
};
// clang-format on

}  // namespace

std::span<const Export> exports() { return kExports; }

}  // namespace ravix::libc
