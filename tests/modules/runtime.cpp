// What an ordinary module takes from the shell and its C library.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ZAL/mem.h"
#include "ZAL/power.h"
#include "ZAL/timer.h"
#include "kavo/system.h"
#include "test_modules/events.h"

namespace {

struct Counter {
  Counter() { TEST_EVENT("made"); }
  virtual ~Counter() { TEST_EVENT("destroyed"); }
  virtual int next() { return ++count; }
  int count = 0;
};

int user_heap_used() {
  ZAL_mem_stats stats{};
  ZAL_mem_get_stats(&stats);
  return static_cast<int>(stats.bytes_used);
}

int zeros[5000];
void* volatile escaped;

// A vote belongs to the module of its caller's caller, so both have to be in this one.
[[gnu::noinline]] int place_vote(ZAL_power_set_req* request) {
  return ZAL_power_set(zeros, request);
}

}  // namespace

extern "C" {

int count_with_a_static(int) {
  static const auto counter = std::make_unique<Counter>();
  return counter->next();
}

int touch_zeros(int index) { return zeros[index]++; }

// How much fuller the user heap is while the module holds three blocks of that size.
int user_heap_growth(int size) {
  const int before = user_heap_used();
  char* text = static_cast<char*>(calloc(size, 1));
  memset(text, 'x', size - 1);
  char* copy = strdup(text);
  char* array = new char[size];
  escaped = copy;
  escaped = array;
  const int growth = user_heap_used() - before;
  delete[] array;
  free(copy);
  free(text);
  return growth;
}

// Neither name is what the shell's symbol table says: one is missing there, one is Kavo's own.
void* __wrap_malloc(size_t size);
int overridden(int) {
  const auto same = [](auto* a, auto* b) {
    escaped = reinterpret_cast<void*>(a);
    return escaped == reinterpret_cast<void*>(b);
  };
  return same(&__wrap_malloc, &malloc) && same(&kavo_timer_sleep, &ZAL_timer_sleep);
}

int through_the_c_library(int value) {
  char text[32];
  snprintf(text, sizeof(text), "%.1f", std::cbrt(value));
  errno = 0;
  return strtol("99999999999999999999", nullptr, 10) != 0 && errno == ERANGE ? atoi(text) : -1;
}

int vote(int corner) {
  ZAL_power_set_req request{.type = ZAL_POWER_DCVS_V2};
  request.dcvs_v2 = {.set_dcvs_params = 1, .target_corner = static_cast<uint8_t>(corner)};
  return place_vote(&request);
}

int address_of_code(int) { return static_cast<int>(reinterpret_cast<uintptr_t>(&vote)); }
int address_of_data(int) { return static_cast<int>(reinterpret_cast<uintptr_t>(zeros)); }
}
