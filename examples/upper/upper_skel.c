// A first module: method 0 returns its input in capitals. Run it with
//   ravix-run upper 0 --in FILE --out SIZE:FILE
#include "ZAL/debug.h"
#include "ZAL/module.h"
#include "omn_errors.h"

ZAL_SKELETON(upper) {
  if (sc != REMOTE_SCALARS_MAKE(0, 1, 1)) return OMN_ERR_UNSUPPORTED;
  const remote_arg* in = &args[0];
  const remote_arg* out = &args[1];
  if (out->buf.len < in->buf.len) return OMN_ERR_BADSIZE;

  const char* from = remote_buf_data(in);
  char* to = remote_buf_data(out);
  for (uint32_t i = 0; i < in->buf.len; ++i)
    to[i] = from[i] >= 'a' && from[i] <= 'z' ? (char)(from[i] - 'a' + 'A') : from[i];
  ZAL_LOG(ZAL_LOG_HIGH, "capitalised %u bytes", (unsigned)in->buf.len);
  return OMN_SUCCESS;
}
