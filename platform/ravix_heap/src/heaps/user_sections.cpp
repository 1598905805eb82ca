// Growing the user heap by hand, as a move to protected memory does.
#include "heaps/start.h"
#include "omn_errors.h"
#include "ravix_heap/pages.h"
#include "ravix_heap/user_heap.h"
#include "supply/growth.h"
#include "supply/loans.h"

namespace ravix {

using namespace hprt;

uint32_t ravix_sys_mmap2(uint32_t, uint32_t length) {
  return heaps_started(__func__) ? __ravix_sys_mmap2(uHeap, length) : kNoMapping;
}

int add_user_heap(uint32_t address, uint32_t size) {
  return heaps_started(__func__) ? add_given_section(uHeap, address, size) : OMN_ERR_NOTREADY;
}

}  // namespace ravix
