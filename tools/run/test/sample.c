// A module for the tests of ravix-run.
#include <stdio.h>

#include "ZAL/debug.h"
#include "ZAL/module.h"
#include "omn_errors.h"

// The method number in sc picks the behaviour: copy the input buffers into the output buffers,
// return an error, or write through a null pointer three calls deep.
enum { kPour, kRefuse, kCrash };

// Pours the inputs' bytes into the outputs, both in their order.
static int pour(uint32_t sc, remote_arg* args) {
  const remote_arg* out = args + REMOTE_SCALARS_INBUFS(sc);
  const remote_arg* const end = args + REMOTE_SCALARS_BUFFERS(sc);
  uint32_t filled = 0;
  for (const remote_arg* in = args; in < args + REMOTE_SCALARS_INBUFS(sc); ++in) {
    for (uint32_t i = 0; i < in->buf.len; ++i) {
      // A loop rather than an if, so empty outputs are passed over too: with outputs of 2, 0 and 3
      // bytes, the third input byte lands at the start of the last.
      for (; out < end && filled == out->buf.len; ++out) filled = 0;
      if (out == end) return OMN_ERR_BADSIZE;
      ((char*)remote_buf_data(out))[filled++] = ((const char*)remote_buf_data(in))[i];
    }
  }
  ZAL_LOG(ZAL_LOG_LOW, "poured %u inputs", REMOTE_SCALARS_INBUFS(sc));
  printf("and printed\n");
  return OMN_SUCCESS;
}

// Static storage starts this as null, and volatile makes inner load it at run time, so the
// compiler can't assume its value.
static int* volatile nowhere;

ZAL_EXPORT void inner(void) { *nowhere = 1; }
ZAL_EXPORT void middle(void) { inner(); }
ZAL_EXPORT void outer(void) { middle(); }

ZAL_SKELETON(run_sample) {
  switch (REMOTE_SCALARS_METHOD(sc)) {
    case kPour:
      return pour(sc, args);
    case kRefuse:
      return OMN_ERR_BADPARM;
    case kCrash:
      outer();
      return OMN_SUCCESS;
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}
