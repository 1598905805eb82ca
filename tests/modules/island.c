// A micro-image module. In layouts 3 and 4 its table is a segment of the big image, which lies
// between its code and its data, and so can only be reached through a relocated pointer.
#include "ZAL/module.h"
#include "kavo/memory.h"

#if LAYOUT == 2
ZAL_MICRO_IMAGE(2, 0);
#elif LAYOUT == 3
ZAL_MICRO_IMAGE(3, 0, ZAL_BIG_IMAGE, 0);
#else
ZAL_MICRO_IMAGE(4, 11, ZAL_BIG_IMAGE, 11);
#endif

static const int kTable[] __attribute__((section(".far"))) = {2, 3, 5, 7};
static const int* volatile table = kTable;

int prime(int index) { return table[index]; }

// The DSP's own memory has no stream id, unlike what it borrows.
static int in_island(uintptr_t address) {
  uint64_t physical = 0;
  uint8_t stream_id = 1;
  kavo_lookup_physaddr_64_2(address, 0, &physical, &stream_id);
  return stream_id == 0;
}

// One digit each for the code, the table and the data: 1 when it lies in island memory.
int island_parts(int unused) {
  (void)unused;
  return in_island((uintptr_t)&prime) * 100 + in_island((uintptr_t)table) * 10 +
         in_island((uintptr_t)&table);
}
