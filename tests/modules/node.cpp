// One node of a dependency graph. Its function adds 1 for every node that a call passes through.
#include "lifetime.h"

extern "C" {

#ifdef FIRST
int FIRST(int count);
#endif
#ifdef SECOND
int SECOND(int count);
#endif

int NAME(int count) {
#ifdef FIRST
  count = FIRST(count);
#endif
#ifdef SECOND
  count = SECOND(count);
#endif
  return count + 1;
}
}
