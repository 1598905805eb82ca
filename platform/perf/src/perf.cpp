/*
 * Keeps the counters in a linked list and serves it through the zint_perf and zint_perf1
 * skeletons. perf_init adds a node that is still off; enabling it by its place in the list stores
 * it in its creator's handle, and from then on PerfScope adds times to it. Totals and names are
 * read out in the same list order, so they match by position as long as no counter is created in
 * between.
 */
#include "perf/perf.h"

#include <algorithm>

#include "base/heap.h"
#include "idl/skeleton.h"
#include "interfaces/zint_perf.h"
#include "mod_table/library.h"

namespace ravix {

struct PerfNode {
  const char* name;
  PerfHandle* handle;
  PerfNode* next = nullptr;
  std::atomic<uint64_t> usecs = 0;
};

namespace {

// Newest first. Nodes are only added while the library runs, so readers need no lock.
constinit std::atomic<PerfNode*> perfs = nullptr;

PerfNode* newest() { return perfs.load(std::memory_order_acquire); }

int zint_perf_enable(uint32_t index) {
  PerfNode* node = newest();
  // 0 is the newest: of three counters, 2 is the first created. Each new counter moves the others
  // up by one.
  for (; node && index > 0; --index) node = node->next;
  if (!node) return OMN_ERR_FAILED;
  node->usecs.store(0, std::memory_order_relaxed);
  // The release pairs with PerfScope's acquire, so whoever sees the node also sees its total
  // cleared.
  node->handle->store(node, std::memory_order_release);
  return OMN_SUCCESS;
}

int zint_perf_get_usecs(std::span<uint64_t> totals) {
  size_t index = 0;
  for (const PerfNode* node = newest(); node && index < totals.size(); node = node->next)
    totals[index++] = node->usecs.load(std::memory_order_relaxed);
  return OMN_SUCCESS;
}

// Copies what fits but measures everything. Names "ab" and "cde" with room for 5 give "ab", its 0
// byte and "cd", with `needed` 7 and `count` 2; a name that is cut has no 0 byte.
int zint_perf_get_keys(std::span<char> keys, uint32_t* needed, uint32_t* count) {
  *needed = *count = 0;
  for (const PerfNode* node = newest(); node; node = node->next) {
    const size_t size = strlen(node->name) + 1;
    const size_t fitting = std::min(size, keys.size());
    std::copy_n(node->name, fitting, keys.begin());
    keys = keys.subspan(fitting);
    *needed += size;
    ++*count;
  }
  return OMN_SUCCESS;
}

int zint_perf_skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args,  //
                       on(zint_perf::kEnable, zint_perf_enable),
                       on(zint_perf::kGetUsecs, zint_perf_get_usecs),
                       on(zint_perf::kGetKeys, zint_perf_get_keys));
}

int zint_perf1_skel_handle_invoke(remote_handle64, uint32_t sc, remote_arg* args) {
  return idl::dispatch_in_session(sc, args, zint_perf_skel_invoke);
}

int perf_pl_init() {
  return start_with_mod_table([] {
    RAVIX_TRY(mod_table_register_const_handle(kPerfHandle, "zint_perf", zint_perf_skel_invoke));
    return mod_table_register_const_handle1(kPerf1Handle, kPerf1Handle, "zint_perf1",
                                            zint_perf1_skel_handle_invoke);
  });
}

void perf_pl_deinit() {
  pl_lib_deinit(_pl_mod_table);
  MallocPtr<PerfNode> node(perfs.exchange(nullptr));
  // `node->next` is read before reset frees the node. Clearing the handle turns the counter off
  // for later scopes and lets perf_init take the handle again.
  for (; node; node.reset(node->next)) node->handle->store(nullptr, std::memory_order_relaxed);
}

}  // namespace

int perf_init(const char* name, PerfHandle* handle) {
  if (!handle || handle->load(std::memory_order_relaxed)) return fail(OMN_ERR_BADPTR);
  PerfNode* node = malloc_make<PerfNode>(name, handle).release();
  if (!node) return fail(OMN_ERR_NOMEMORY);
  // A failed exchange writes the current head into `node->next`, so the empty body is enough.
  // `next` starts as null, which is right at once for an empty list.
  while (!perfs.compare_exchange_weak(node->next, node)) {
  }
  return OMN_SUCCESS;
}

int perf_add_usec(PerfNode* node, uint64_t usecs) {
  if (!node) return OMN_ERR_NOTREADY;
  node->usecs.fetch_add(usecs, std::memory_order_relaxed);
  return OMN_SUCCESS;
}

RAVIX_SKELETON_SYMBOLS(zint_perf);
RAVIX_SESSION_SKELETON_SYMBOLS(zint_perf1);
RAVIX_PLATFORM_LIBRARY(perf, perf_pl_init, perf_pl_deinit)

}  // namespace ravix
