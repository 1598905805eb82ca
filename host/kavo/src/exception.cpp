#include "kavo/exception.h"

#include <cstdlib>

#include "kavo/system.h"

void kavo_exception_raise_nonfatal(int cause) {
  kavo_printf("Unhandled exception, cause %d", cause);
  std::abort();
}
