/*
 * Writes the log lines for requests that came to nothing, with the entry point and the calling
 * thread. admit asks for the refusal, which opens with "Warning", before the engine is tried;
 * serve asks for the failure after growing has not helped.
 */
#include "heaps/requests.h"

namespace ravix::hprt {

void MallocRequest::log_refusal(const char* entry) const {
  HEAP_LOG("Warning %s: malloc for size %d (tidK 0x%x)\n", entry, size, kavo_thread_get_id());
}

void MallocRequest::log_failure(const char* entry) const {
  HEAP_LOG("%s: malloc for size %d (tidK 0x%x)\n", entry, size, kavo_thread_get_id());
}

void CallocRequest::log_refusal(const char* entry) const {
  HEAP_LOG("Warning %s: calloc for num_elem %d, elem_size %d (tidK 0x%x)\n", entry, count, size,
           kavo_thread_get_id());
}

void CallocRequest::log_failure(const char* entry) const {
  HEAP_LOG("%s: calloc for num_elem %d, elem_size %d (tidK 0x%x)\n", entry, count, size,
           kavo_thread_get_id());
}

void ReallocRequest::log_refusal(const char* entry) const {
  HEAP_LOG("Warning %s: realloc for size %d (tidK 0x%x)\n", entry, size, kavo_thread_get_id());
}

void ReallocRequest::log_failure(const char* entry) const {
  HEAP_LOG("%s: realloc failed for size %d (tidK 0x%x)\n", entry, size, kavo_thread_get_id());
}

// Prints the size in hexadecimal, so 4096 shows as 0x1000. Refusals still use the line inherited
// from ReallocRequest.
void StackReallocRequest::log_failure(const char* entry) const {
  HEAP_LOG("%s: realloc failed for size 0x%zx (tidK 0x%x)\n", entry, size, kavo_thread_get_id());
}

void MemalignRequest::log_refusal(const char* entry) const {
  // "Block size" in this line is the alignment: a request for 100 bytes aligned to 64 shows block
  // size 64, size 100.
  HEAP_LOG("Warning %s: memalign for block size %d, size %d (tidK 0x%x)\n", entry, alignment, size,
           kavo_thread_get_id());
}

void MemalignRequest::log_failure(const char* entry) const {
  HEAP_LOG("%s: memalign for block size %d, size %d (tidK 0x%x)\n", entry, alignment, size,
           kavo_thread_get_id());
}

}  // namespace ravix::hprt
