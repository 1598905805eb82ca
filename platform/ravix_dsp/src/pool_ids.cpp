// Which memory pools a shared module is placed in.
#include <cstring>

#include "base/error.h"
#include "base/heap.h"
#include "base/lock.h"
#include "kavo/memory.h"
#include "ravix_dsp/loader_policies.h"
#include "rtld/dl.h"
#include "rtld/placement.h"
#include "zlist/zlist.h"

namespace ravix {
namespace {

struct PoolEntry : ListNode<> {
  RpcPtr<char[]> name;
  int32_t r_pool;
  int32_t rw_pool;
};

using PoolMapList = List<PoolEntry>;

constinit Mutex poolMap_mutex;        // guards the list; only a heap's lock nests inside it
constinit PoolMapList g_PoolMapList;  // newest first

// The list's node is part of its entry, so adding allocates nothing and cannot fail.
void _rtld_shared_PoolMaplist_add(PoolMapList& list, PoolEntry& entry) { list.push_front(entry); }

// Unlinks the entry; it is its owner's to release.
void _rtld_shared_PoolMaplist_remove(PoolMapList& list, PoolEntry& entry) { list.remove(entry); }

// The newest entry of this name.
PoolEntry* _rtld_shared_PoolMaplist_find(const PoolMapList& list, const char* name) {
  return list.find_if(
      [name](const PoolEntry& entry) { return std::strcmp(entry.name.get(), name) == 0; });
}

}  // namespace

int ZAL_set_pool_ids(const char* name, int32_t r_pool, int32_t rw_pool) {
  if (!name) return fail(OMN_ERR_BADPARM);
  const size_t size = std::strlen(name) + 1;
  auto entry = rpc_make<PoolEntry>();
  if (entry) entry->name = rpc_make_array<char>(size);
  if (!entry || !entry->name) return fail(OMN_ERR_NORPCMEMORY);
  std::memcpy(entry->name.get(), name, size);
  entry->r_pool = r_pool;
  entry->rw_pool = rw_pool;

  ScopedLock lock(poolMap_mutex);
  _rtld_shared_PoolMaplist_add(g_PoolMapList, *entry.release());
  return OMN_SUCCESS;
}

int ZAL_remove_pool_ids(const char* name) {
  if (!name) return fail(OMN_ERR_BADPARM);
  ScopedLock lock(poolMap_mutex);
  if (const RpcPtr<PoolEntry> entry{_rtld_shared_PoolMaplist_find(g_PoolMapList, name)})
    _rtld_shared_PoolMaplist_remove(g_PoolMapList, *entry);
  return OMN_SUCCESS;
}

int get_pool_ids(const char* name, int32_t* r_pool, int32_t* rw_pool, rtld_shared_ctx* context) {
  if (!name || !r_pool || !rw_pool || !context) return fail(OMN_ERR_BADPARM);

  if (context->micro_image) {
    ScopedLock lock(poolMap_mutex);
    if (const PoolEntry* entry = _rtld_shared_PoolMaplist_find(g_PoolMapList, name)) {
      *r_pool = entry->r_pool;
      *rw_pool = entry->rw_pool;
    }
  } else if (context->external_source == 1) {
    if (kavo_mem_pool_attach(KAVO_POOL_PRELOAD, r_pool) != KAVO_EOK)
      return fail(OMN_ERR_POOLATTACH);
    *rw_pool = *r_pool;
  } else {
    *r_pool = *rw_pool = KAVO_POOL_DEFAULT;
    if (context->mode & RTLD_SHARED) kavo_mem_pool_attach(KAVO_POOL_HLOS, rw_pool);
  }
  return OMN_SUCCESS;
}

}  // namespace ravix
