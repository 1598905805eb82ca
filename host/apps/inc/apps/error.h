// How the application library fails.
//
// A call returns its code, 0 for success. What makes an owner (a PD, a handle, a buffer, a mapping)
// throws instead, so that an owner is never empty by accident.
#pragma once

#include <stdexcept>
#include <string>

#include "omn_errors.h"

namespace ravix::apps {

class Error : public std::runtime_error {
 public:
  // what() gives `context`, then the code with its name and meaning, then `detail` if there is any.
  Error(int code, const std::string& context, const std::string& detail = {});

  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

// For example "0x8000040e (OMN_ERR_BADPARM: bad parameter)".
[[nodiscard]] std::string describe(int code);

}  // namespace ravix::apps
