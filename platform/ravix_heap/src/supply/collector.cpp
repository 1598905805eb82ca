// The collectors' queues, and the work of their threads.
#include "supply/collector.h"

#include "base/error.h"
#include "ravix_heap/pages.h"
#include "supply/growth.h"
#include "supply/llc_pages.h"
#include "supply/loader_pages.h"
#include "supply/loans.h"
#include "wire/mapping.h"

namespace ravix::hprt {
namespace {

// A failure is logged where it happens, and there is nothing more to be done about it.
void give_back(const mem_heap_desc& desc, uint32_t address, uint32_t size, PageType type) {
  if (type == PageType::Loader) {
    __ravix_sys_munmap(address, size);
    return;
  }
  if (desc.heap_type == HeapType::Llc) forget_llc_pages(address);
  __ravix_sys_munmap2(address, size, RAVIX_MAP_ADD_PAGES);
}

// The steps below are entered and left with the descriptor's lock held.

void collect(mem_heap_desc& desc, mem_gc_node& queued) {
  const RpcPtr<mem_gc_node> node = dequeue(desc.collector, queued);
  const ScopedUnlock unlocked(desc.lock);
  give_back(desc, node->address, node->size, node->mem_page_type);
}

// The next section to go back; nullptr once no more than the recycle maximum is queued.
mem_gc_node* surplus_section(const mem_heap_desc& desc) {
  const uint64_t keep = desc.engine.recycle_max;
  if (desc.collector.queued_bytes <= keep) return nullptr;
  return keep == 0 ? desc.collector.queue.front() : largest_queued(desc.collector);
}

void collect_surplus(mem_heap_desc& desc) {
  while (mem_gc_node* section = surplus_section(desc)) collect(desc, *section);
}

bool below_minimum(const mem_heap_desc& desc) {
  return desc.collector.queued_bytes < desc.engine.recycle_min;
}

bool map_one_ahead(mem_heap_desc& desc) {
  const ScopedUnlock unlocked(desc.lock);
  const std::optional<uint32_t> size = next_section_size(desc, 0, desc.added_sections + 1);
  const uint32_t address = size ? __ravix_sys_mmap2(desc, *size) : kNoMapping;
  if (mapping_failed(address)) return false;
  if (add_gc_node(desc, address, *size, PageType::HeapSection) == OMN_SUCCESS) return true;
  give_back(desc, address, *size, PageType::HeapSection);
  return false;
}

// After a failure the next wake-up tries again.
void map_ahead(mem_heap_desc& desc) {
  while (below_minimum(desc) && !desc.collector.exit && map_one_ahead(desc)) {
  }
}

// False once the thread is to end.
bool wait_for_work(mem_heap_desc& desc) {
  {
    const ScopedUnlock unlocked(desc.lock);
    kavo_sem_down(&desc.collector.wake);
  }
  return !desc.collector.exit;
}

}  // namespace

int add_gc_node(mem_heap_desc& desc, uint32_t address, uint32_t size, PageType type) {
  if (collector_stopped(desc)) stop_unless_exiting();
  auto node = rpc_make<mem_gc_node>();
  if (!node) {
    const int code = fail(OMN_ERR_NOMEMORY);
    HEAP_LOG(
        "Error 0x%x : %s failed for heap type: %d id: %d, vaddr:0x%p size: %d mem_page_type: %d "
        "(tidK 0x%x)\n",
        code, __func__, desc.heap_type, desc.heap_id, address, size, type, kavo_thread_get_id());
    return code;
  }
  node->address = address;
  node->size = size;
  node->mem_page_type = type;

  ScopedLock lock(desc.lock);
  desc.collector.queue.push_back(*node.release());
  desc.collector.queued_bytes += size;
  ++desc.collector.queued_count;
  kavo_sem_up(&desc.collector.wake);
  return OMN_SUCCESS;
}

mem_gc_node* largest_queued(const Collector& collector) {
  mem_gc_node* largest = nullptr;
  for (mem_gc_node& node : collector.queue) {
    if (!largest || node.size > largest->size) largest = &node;
  }
  return largest;
}

RpcPtr<mem_gc_node> dequeue(Collector& collector, mem_gc_node& node) {
  collector.queue.remove(node);
  collector.queued_bytes -= node.size;
  --collector.queued_count;
  return RpcPtr<mem_gc_node>(&node);
}

void ask_for_map_ahead(mem_heap_desc& desc) {
  ScopedLock lock(desc.lock);
  if (below_minimum(desc)) kavo_sem_up(&desc.collector.wake);
}

bool collector_stopped(mem_heap_desc& desc) {
  ScopedLock lock(desc.lock);
  return desc.collector.exit;
}

void mem_gc_thread_run(void* descriptor) {
  auto& desc = *static_cast<mem_heap_desc*>(descriptor);
  ScopedLock lock(desc.lock);
  do {
    while (mem_gc_node* oldest = desc.collector.queue.front()) {
      ++desc.collector.passes;
      collect(desc, *oldest);
    }
  } while (wait_for_work(desc));
}

void mem_gc_thread_run_configurable(void* descriptor) {
  auto& desc = *static_cast<mem_heap_desc*>(descriptor);
  ScopedLock lock(desc.lock);
  do {
    ++desc.collector.passes;
    if (!desc.start.is_open()) continue;
    if (desc.collector.queued_bytes > desc.engine.recycle_max) {
      collect_surplus(desc);
    } else if (desc.added_sections > 0) {
      map_ahead(desc);
    }
  } while (wait_for_work(desc));
}

}  // namespace ravix::hprt
