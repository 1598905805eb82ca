// The interface of the FIR filter, shared by the module and its application.
#pragma once

// Opening this name loads libfir_skel.so.
#define FIR_NAME "fir"

enum fir_method {
  // Inputs: the taps and the samples. Output: as many filtered samples. All are arrays of float.
  // The signal is taken to be silent before its first sample.
  FIR_FILTER = 0,
};
