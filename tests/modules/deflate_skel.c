// Compresses its input with zlib, into its first output; the second gets the length.
#include <zlib.h>

#include "ZAL/module.h"

ZAL_SKELETON(deflate) {
  if (sc != REMOTE_SCALARS_MAKE(0, 1, 2) || args[2].buf.len != sizeof(uint32_t))
    return OMN_ERR_BADPARM;
  uLongf length = args[1].buf.len;
  if (compress(remote_buf_data(&args[1]), &length, remote_buf_data(&args[0]), args[0].buf.len))
    return OMN_ERR_FAILED;
  *(uint32_t*)remote_buf_data(&args[2]) = (uint32_t)length;
  return OMN_SUCCESS;
}
