// A module: a finite impulse response filter that runs on the DSP.
#include <stdbool.h>
#include <stddef.h>

#include "ZAL/debug.h"
#include "ZAL/module.h"
#include "fir.h"
#include "omn_errors.h"

static void convolve(const float* taps, size_t tap_count, const float* in, float* out,
                     size_t count) {
  for (size_t n = 0; n < count; ++n) {
    float sum = 0;
    for (size_t k = 0; k < tap_count && k <= n; ++k) sum += taps[k] * in[n - k];
    out[n] = sum;
  }
}

static bool holds_floats(const remote_arg* arg) {
  return arg->buf.pv % _Alignof(float) == 0 && arg->buf.len % sizeof(float) == 0;
}

// The arguments come from another processor: check them before use.
static int filter(const remote_arg* taps, const remote_arg* in, const remote_arg* out) {
  if (!holds_floats(taps) || !holds_floats(in) || !holds_floats(out)) return OMN_ERR_BADPARM;
  if (out->buf.len != in->buf.len) return OMN_ERR_BADSIZE;

  const unsigned tap_count = taps->buf.len / sizeof(float);
  const unsigned count = in->buf.len / sizeof(float);
  convolve(remote_buf_data(taps), tap_count, remote_buf_data(in), remote_buf_data(out), count);
  ZAL_LOG(ZAL_LOG_HIGH, "filtered %u samples with %u taps", count, tap_count);
  return OMN_SUCCESS;
}

// The entry. `sc` names the method and counts its buffers; `args` holds the inputs, then the
// outputs.
ZAL_SKELETON(fir) {
  switch (REMOTE_SCALARS_METHOD(sc)) {
    case FIR_FILTER:
      if (sc != REMOTE_SCALARS_MAKE(FIR_FILTER, 2, 1)) return OMN_ERR_BADPARM;
      return filter(&args[0], &args[1], &args[2]);
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}
