// The registry is a list without a lock. Nodes join it only at the head, and a node that joined is
// never freed, so a reader never meets freed memory. Not even the stop frees them: threads may
// outlive it with an object in hand, as the loader's collector does, which goes on returning pages
// through the memory client while the PD exits. The stop only ends the objects.
#include "ZAL/pls.h"

#include <atomic>
#include <memory>

#include "atomic/atomic.h"
#include "base/arithmetic.h"
#include "base/error.h"
#include "base/heap.h"
#include "base/principal.h"
#include "base/work_not_run.h"
#include "platform_libs/libraries.h"

namespace ravix {
namespace {

struct NodeHeap {
  void* (*allocate)(size_t count, size_t size);
  void (*release)(void* block);
  int exhausted;
};

constexpr NodeHeap kFrameworkHeap{rpc_calloc, rpc_free, OMN_ERR_NORPCMEMORY};
constexpr NodeHeap kGeneralHeap{calloc, free, OMN_ERR_NOMEMORY};

// The object follows its node in the same block.
struct alignas(16) pls_node {
  [[nodiscard]] void* object() { return this + 1; }

  const NodeHeap* heap;
  uintptr_t type;
  uintptr_t key;
  ZAL_pls_dtor dtor;
  pls_node* next = nullptr;
  // The registering code's: its destructor works for it, on whichever thread stops the registry.
  Principal principal = current_principal();
};

struct Registry {
  std::atomic<pls_node*> head = nullptr;
  std::atomic<uint32_t> refs = 0;
};

constinit Registry gpls;

bool is_started() { return gpls.refs != 0; }

pls_node* find(pls_node* node, uintptr_t type, uintptr_t key) {
  if (!is_started()) return nullptr;
  while (node && (node->type != type || node->key != key)) node = node->next;
  return node;
}

int create(const pls_node& header, size_t size, ZAL_pls_ctor ctor, void* context, pls_node*& node) {
  const NodeHeap& heap = *header.heap;
  if (!fits(sizeof header, size, UINT32_MAX)) return fail(heap.exhausted);
  node = construct_in<pls_node>(heap.allocate(1, sizeof header + size), header);
  if (!node) return fail(heap.exhausted);

  const int code = ctor ? ctor(context, node->object()) : OMN_SUCCESS;
  if (code != OMN_SUCCESS) heap.release(node);
  return code;
}

void end_object(pls_node& node) {
  if (!node.dtor) return;
  const WorkingFor principal(node.principal);
  if (principal.engaged()) return node.dtor(node.object());
  note_work_not_run(node.principal);
  RAVIX_LOG(ZAL_LOG_ERROR, "pls dtor %p not run: it could not work for its registrant's principal",
            node.dtor);
}

// Only for a node that no other thread has seen.
void destroy(pls_node* node) {
  end_object(*node);
  node->heap->release(node);
}

// Fails when the head is no longer `node.next`, which is then brought up to date.
bool try_link(pls_node& node) {
  pls_node* const expected = node.next;
  pls_node* const found = atomic_CompareAndExchangeUP(gpls.head, &node, expected);
  if (found != expected) {
    node.next = found;
    return false;
  }
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "pls added %p", node.dtor);
  return true;
}

int hand_out(pls_node& node, void** object) {
  if (object) *object = node.object();
  return OMN_SUCCESS;
}

int gpls_init() {
  gpls.refs = 1;
  return OMN_SUCCESS;
}

void gpls_deinit() {
  if (!drop_reference(gpls.refs)) return;
  for (pls_node* node = gpls.head.exchange(nullptr); node; node = node->next) {
    if (node->dtor) RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "pls dtor %p", node->dtor);
    end_object(*node);
  }
}

}  // namespace

RAVIX_PLATFORM_LIBRARY(gpls, gpls_init, gpls_deinit)

extern "C" {

int ZAL_pls_lookup(uintptr_t type, uintptr_t key, void** object) {
  pls_node* const node = find(gpls.head, type, key);
  return node ? hand_out(*node, object) : OMN_ERR_BADSTATE;
}

int ZAL_pls_add(uintptr_t type, uintptr_t key, size_t size, ZAL_pls_ctor ctor, void* context,
                ZAL_pls_dtor dtor, void** object) {
  if (!is_started()) return fail(OMN_ERR_BADSTATE);
  pls_node* node = nullptr;
  RAVIX_TRY(create({&kGeneralHeap, type, key, dtor}, size, ctor, context, node));
  while (!try_link(*node)) continue;
  return hand_out(*node, object);
}

int ZAL_pls_add_lookup(uintptr_t type, uintptr_t key, size_t size, ZAL_pls_ctor ctor, void* context,
                       ZAL_pls_dtor dtor, void** object) {
  if (!is_started()) return fail(OMN_ERR_BADSTATE);
  pls_node* const head = gpls.head;
  if (pls_node* existing = find(head, type, key)) return hand_out(*existing, object);

  pls_node* node = nullptr;
  RAVIX_TRY(create({&kFrameworkHeap, type, key, dtor, head}, size, ctor, context, node));
  while (!try_link(*node)) {
    if (pls_node* winner = find(node->next, type, key)) {
      destroy(node);
      return hand_out(*winner, object);
    }
  }
  return hand_out(*node, object);
}

[[gnu::alias("ZAL_pls_lookup")]] decltype(ZAL_pls_lookup) zint_pls_lookup;
[[gnu::alias("ZAL_pls_add")]] decltype(ZAL_pls_add) zint_pls_add;
[[gnu::alias("ZAL_pls_add_lookup")]] decltype(ZAL_pls_add_lookup) zint_pls_add_lookup;
}

}  // namespace ravix
