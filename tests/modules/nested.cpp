// It calls the linker from its constructor and its destructor.
#include "ZAL/dl.h"
#include "lifetime.h"

namespace {

const struct Helper {
  ~Helper() { dlclose(handle); }
  void* handle = dlopen("libleft.so", RTLD_NOW);
} kHelper;

}  // namespace

extern "C" int nested(int count) {
  return reinterpret_cast<int (*)(int)>(dlsym(kHelper.handle, "left"))(count);
}
