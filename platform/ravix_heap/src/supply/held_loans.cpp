#include "supply/held_loans.h"

#include "ZAL/apps_mem.h"
#include "base/error.h"
#include "base/heap.h"
#include "supply/descriptor.h"
#include "wire/iova.h"

namespace ravix::hprt {
namespace {

// Whole pages, without the stream id: two ids do not make the same memory twice as large.
struct Pages {
  uint64_t start;
  uint64_t end;

  [[nodiscard]] static Pages of(uint64_t iova, uint64_t length) {
    const uint64_t physical = iova_physical(iova);
    return {align_down<uint64_t>(physical, kPageSize),
            align_up<uint64_t>(physical + length, kPageSize)};
  }
  [[nodiscard]] bool overlaps(const Pages& other) const {
    return start < other.end && other.start < end;
  }
};

struct HeldLoan : ListNode<> {
  Pages pages;
  // The application may lend the pages again as soon as it has them back, before its answer
  // reaches the PD, which no longer uses them.
  bool going_back = false;
};

constinit Mutex held_lock;  // guards `held`; taken before the framework heap's lock, and no other
constinit List<HeldLoan> held;

}  // namespace

int hold_loan(uint64_t iova, uint32_t length) {
  auto loan = rpc_make<HeldLoan>();
  const Pages pages = Pages::of(iova, length);

  ScopedLock lock(held_lock);
  const HeldLoan* holder = held.find_if(
      [&](const HeldLoan& each) { return !each.going_back && each.pages.overlaps(pages); });
  if (loan && !holder) {
    loan->pages = pages;
    held.push_back(*loan.release());
    return OMN_SUCCESS;
  }
  // Decided with the refusal, under one lock: a loan that goes back may be lent again at once,
  // under the same name.
  const bool repeats = held.find_if([&](const HeldLoan& each) {
    return !each.going_back && each.pages.start == pages.start;
  }) != nullptr;
  const Pages held_pages = holder ? holder->pages : Pages{};
  lock.unlock();  // nothing is logged or asked while it is held

  const int code = holder ? OMN_ERR_ALREADYMAPPED : OMN_ERR_NORPCMEMORY;
  if (holder) {
    HEAP_LOG("Error 0x%x: %s refused the loan 0x%llx size 0x%x: pages 0x%llx to 0x%llx are held\n",
             code, __func__, iova, length, held_pages.start, held_pages.end);
  }
  if (repeats) {
    HEAP_LOG(
        "Error 0x%x: %s dropped the loan 0x%llx: a held loan starts on its pages, so it is not "
        "given back\n",
        code, __func__, iova);
  } else {
    apps_mem_request_unmap64(iova, length);
  }
  return fail(code);
}

int give_back_loan(uint64_t iova, uint64_t length) {
  const uint64_t start = Pages::of(iova, length).start;
  HeldLoan* loan = nullptr;
  {
    ScopedLock lock(held_lock);
    loan = held.find_if(
        [&](const HeldLoan& each) { return !each.going_back && each.pages.start == start; });
    if (loan) loan->going_back = true;
  }
  const int code = apps_mem_request_unmap64(iova, static_cast<int64_t>(length));
  if (!loan) return code;

  ScopedLock lock(held_lock);
  if (code != OMN_SUCCESS) {
    loan->going_back = false;
    return code;
  }
  loan->unlink();
  rpc_free(loan);
  return OMN_SUCCESS;
}

}  // namespace ravix::hprt
