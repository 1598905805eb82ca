#include "supply/pool_pages.h"

#include "base/clock.h"
#include "base/error.h"
#include "base/heap.h"
#include "ravix_invoke/memory_requests.h"
#include "supply/collector.h"
#include "supply/held_loans.h"
#include "supply/loans.h"
#include "wire/mapping.h"

namespace ravix::hprt {
namespace {

constinit List<mem_pool_page> parents;

enum class ListChange { Add, Remove };

void mem_pool_pages_update_list(ListChange change, mem_pool_page& parent) {
  ScopedLock lock(dl_heap.lock);
  const bool add = change == ListChange::Add;
  add ? parents.push_back(parent) : parents.remove(parent);
  HEAP_LOG("parent page %s page->info.ppn 0x%x page->info.pages 0x%x page->info.sid %u tidK 0x%x\n",
           add ? "created" : "removed", parent.info.ppn, parent.info.pages, parent.info.sid,
           kavo_thread_get_id());
}

// The parent is on the list before any thread can be given its pages.
int add_to_pool(uint64_t iova, uint32_t length) {
  auto parent = rpc_make<mem_pool_page>();
  if (!parent) return fail(OMN_ERR_NORPCMEMORY);
  parent->info = PageRange::of(iova, length);
  mem_pool_pages_update_list(ListChange::Add, *parent);
  if (const int code = ravix_add_pages_pool(iova, length)) {
    mem_pool_pages_update_list(ListChange::Remove, *parent);
    return code;
  }
  static_cast<void>(parent.release());
  return OMN_SUCCESS;
}

int borrow_for_pool(uint32_t length, Loan& loan) {
  RAVIX_TRY(borrow_pages(RAVIX_MAP_ADD_PAGES, length, loan));
  HEAP_LOG(" %s called apps_mem_request_map64 handle 0x%llx, size 0x%zx rflags 0x%x (tidK 0x%x)\n",
           "mem_pool_grow", loan.iova, length, loan.request_flags, kavo_thread_get_id());
  const int code = add_to_pool(loan.iova, length);
  if (code == OMN_SUCCESS) return code;

  HEAP_LOG("Error 0x%x: %s failed for handle 0x%llx size 0x%zx (tidK 0x%x)", code,
           "mem_pool_memory_update", loan.iova, length, kavo_thread_get_id());
  if (const int return_code = give_back_loan(loan.iova, length)) {
    HEAP_LOG("Error 0x%x: %s failed to unmap memory for handle 0x%llx, size 0x%zx (tidK 0x%x)\n",
             return_code, "mem_pool_grow", loan.iova, length, kavo_thread_get_id());
  }
  return code;
}

void mem_pool_shrink(RpcPtr<mem_pool_page> parent) {
  const PageRange& info = parent->info;
  const uint64_t began_at = now_us();
  const int code = give_back_loan(info.iova(), info.size());
  HEAP_LOG(
      "(tidK 0x%x) Time taken for shrink (%llu us) with page->info.ppn: 0x%llx page->info.pages "
      "0x%llx \n",
      kavo_thread_get_id(), now_us() - began_at, info.iova(), info.size());
  if (code == OMN_SUCCESS) return;
  HEAP_LOG(
      "Error 0x%x : %s failed for page->info.ppn: 0x%llx page->info.pages 0x%llx (tidK 0x%x)\n",
      code, __func__, info.iova(), info.size(), kavo_thread_get_id());
  stop_unless_exiting(code);
}

mem_child_page* child_of(const mem_pool_page& parent, const PageRange& mapping) {
  return parent.children.find_if([&](const mem_child_page& page) { return page.info == mapping; });
}

void delete_child(mem_child_page& child) {
  child.unlink();
  rpc_free(&child);
}

int remove_exact_child_page(mem_pool_page& parent, mem_child_page& child, EmptiedParents& emptied) {
  constexpr int kLeftInPool = 1;
  HEAP_LOG("removed child page pdel->ppn 0x%x pdel->pages 0x%x tidK 0x%x\n", child.info.ppn,
           child.info.pages, kavo_thread_get_id());
  delete_child(child);
  if (!parent.children.empty()) return OMN_SUCCESS;

  const PageRange& info = parent.info;
  HEAP_LOG("removed parent page pshrink->ppn 0x%x pshrink->pages 0x%x tidK 0x%x\n", info.ppn,
           info.pages, kavo_thread_get_id());
  const int code = emptied.take_out_of_pool(parent);
  if (code == OMN_SUCCESS) return code;
  HEAP_LOG(
      "Error 0x%x : %s failed for page->info.ppn: 0x%llx page->info.pages 0x%llx sid %d (tidK "
      "0x%x)\n",
      code, "__ravix_sys_munmap", uint64_t{info.ppn}, uint64_t{info.pages}, info.sid,
      kavo_thread_get_id());
  stop_unless_exiting();
  return kLeftInPool;
}

int remove_overlap_child_page(const PageRange& mapping, uint32_t length, EmptiedParents& emptied) {
  int code = OMN_SUCCESS;
  bool found = false;
  for (mem_pool_page& parent : parents) {
    const PageRange& info = parent.info;
    if (!info.overlaps(mapping)) continue;
    if (mem_child_page* child = child_of(parent, mapping)) {
      HEAP_LOG(
          "INFO: %s : child page addr 0x%x, size 0x%x removed from parent page addr 0x%x, size "
          "0x%x sid %d (tidK 0x%x)\n",
          __func__, mapping.ppn, mapping.pages, info.ppn, info.pages, info.sid,
          kavo_thread_get_id());
      delete_child(*child);
      found = true;
    }
    if (!parent.children.empty()) continue;
    code = emptied.take_out_of_pool(parent);
    if (code == OMN_SUCCESS) continue;
    HEAP_LOG(
        "ERROR 0x%x: %s remove pages from pool failed for page->info.ppn 0x%x page->info.pages "
        "0x%x sid %d (tidK 0x%x)\n",
        code, __func__, info.ppn, info.pages, info.sid, kavo_thread_get_id());
  }
  if (!found) {
    HEAP_LOG(
        "Warning: %s :Free did not happened as required entry not found (tidK 0x%x) (iova 0x%llx) "
        "(size 0x%zx)\n",
        __func__, kavo_thread_get_id(), mapping.iova(), length);
  }
  return code;
}

}  // namespace

EmptiedParents::~EmptiedParents() {
  while (mem_pool_page* parent = parents_.pop_front()) {
    mem_pool_shrink(RpcPtr<mem_pool_page>(parent));
  }
}

int EmptiedParents::take_out_of_pool(mem_pool_page& parent) {
  RAVIX_TRY(ravix_remove_pages_pool(parent.info.physical(), parent.info.size(), parent.info.sid));
  parents.remove(parent);
  parents_.push_back(parent);
  return OMN_SUCCESS;
}

int mem_pool_grow(uint32_t length) {
  const uint64_t began_at = now_us();
  Loan loan;
  if (const int code = borrow_for_pool(length, loan)) {
    HEAP_LOG("Error: %s failed for, size: %d with err 0x%x (tidK 0x%x)\n", __func__, length, code,
             kavo_thread_get_id());
    return code;
  }
  HEAP_LOG(
      "(tidK 0x%x) Time taken for grow (%llu us) with page info: 0x%llx, pages: 0x%x size: 0x%zx "
      "\n",
      kavo_thread_get_id(), now_us() - began_at, loan.iova / kPageSize,
      PageRange::of(loan.iova, length).pages, length);
  return OMN_SUCCESS;
}

int create_child_page(const PageRange& mapping, uint32_t address, uint32_t length, PageType type) {
  bool placed = false;
  for (mem_pool_page& parent : parents) {
    if (!parent.info.overlaps(mapping)) continue;
    auto child = rpc_make<mem_child_page>();
    if (!child) return fail(OMN_ERR_NORPCMEMORY);
    child->info = mapping;
    child->mem_page_type = type;
    parent.children.push_back(*child.release());
    placed = true;
    HEAP_LOG(
        "INFO:%s: child page addr 0x%x, size 0x%x virt 0x%p added to parent page addr 0x%x, size "
        "0x%x, sid %d (tidK 0x%x)\n",
        __func__, mapping.ppn, mapping.pages, address, parent.info.ppn, parent.info.pages,
        mapping.sid, kavo_thread_get_id());
  }
  if (!placed) {
    HEAP_LOG(
        "Warning: %s parent page not found for pstart: 0x%x, pend: 0x%x, virt 0x%x size: 0x%zx "
        "(tidK 0x%x)\n",
        __func__, mapping.ppn, mapping.ppn + mapping.pages - 1, address, length,
        kavo_thread_get_id());
  }
  return OMN_SUCCESS;
}

FoundPages find_child_page(const PageRange& mapping) {
  mem_pool_page* parent =
      parents.find_if([&](const mem_pool_page& page) { return page.info.contains(mapping); });
  mem_child_page* child = parent ? child_of(*parent, mapping) : nullptr;
  if (child) {
    HEAP_LOG("%s child page found pinfo->ppn 0x%x pinfo->pages 0x%x sid %d (tidK 0x%x)\n", __func__,
             mapping.ppn, mapping.pages, mapping.sid, kavo_thread_get_id());
  }
  return {parent, child};
}

int release_child_pages(const PageRange& mapping, uint32_t length, EmptiedParents& emptied) {
  const FoundPages found = find_child_page(mapping);
  return found.child ? remove_exact_child_page(*found.parent, *found.child, emptied)
                     : remove_overlap_child_page(mapping, length, emptied);
}

}  // namespace ravix::hprt
