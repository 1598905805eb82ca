/*
 * Opens the PD and its module for a measurement, and turns failed checks into exceptions.
 */
#include "session.h"

namespace ravix::bench {

// The module is opened through `pd`, so `pd` has to be declared first; it also ends last.
Session::Session() : pd({.library_path = {BENCH_MODULES}}), module(pd.open(workload::kName)) {}

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("it does not hold that ") + what);
}

void require_success(int code) {
  if (code != OMN_SUCCESS) throw apps::Error(code, "a measured operation failed");
}

}  // namespace ravix::bench
