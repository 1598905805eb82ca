/*
 * Does the module's side of each measurement: the skeleton passes a call to the function bound to
 * its method, which does the work and returns an OMN code. The heap, the queue and the byte count
 * are globals, so they last from one call to the next. Packets take another path: once a queue is
 * imported, they reach a callback instead of the skeleton, until the queue is closed.
 */
#include <cstring>

#include "ZAL/dspqueue.h"
#include "ZAL/module.h"
#include "bench/heap_churn.h"
#include "bench/workload.h"
#include "idl/skeleton.h"

namespace ravix::bench::workload {
namespace {

HeapChurn heap;
dspqueue* imported;
// Never set back to zero here, so the application has to compare it with a running total of its
// own.
uint64_t bytes_read;

int nothing() { return OMN_SUCCESS; }

int copy(std::span<const std::byte> input, std::span<std::byte> output) {
  if (input.size() != output.size()) return OMN_ERR_BADSIZE;
  memcpy(output.data(), input.data(), input.size());
  return OMN_SUCCESS;
}

int copy_ends(std::span<const std::byte> input, std::span<std::byte> output) {
  // An empty span has no front or back to touch.
  if (input.empty() || output.empty()) return OMN_ERR_BADSIZE;
  output.front() = input.front();
  output.back() = input.back();
  return OMN_SUCCESS;
}

int call_back(uint64_t calls) {
  remote_handle service = 0;
  int code = remote_handle_open(kServiceName, &service);
  if (code != OMN_SUCCESS) return code;
  // The first failure ends the loop, and its code is returned after the handle is closed.
  for (; calls > 0 && code == OMN_SUCCESS; --calls)
    code = remote_handle_invoke(service, REMOTE_SCALARS_MAKE(0, 0, 0), nullptr);
  remote_handle_close(service);
  return code;
}

int churn(uint64_t rounds) { return heap.run(rounds) ? OMN_SUCCESS : OMN_ERR_NOMEMORY; }

void read_packets(dspqueue* queue, int, void*) {
  uint8_t message[kPacketSize];
  uint32_t flags = 0;
  uint32_t length = 0;
  // One callback may stand for several packets, so it reads on until a read fails, as it does on
  // an empty queue.
  while (dspqueue_read_noblock(queue, &flags, 0, nullptr, nullptr, sizeof message, &length,
                               message) == OMN_SUCCESS) {
    // Added before the flag is looked at, so a tally includes the packet that asks for it: the
    // third packet of 64 bytes is answered with 192.
    bytes_read += length;
    if (flags & kPacketWantsTally) {
      dspqueue_write_noblock(queue, 0, 0, nullptr, sizeof bytes_read,
                             reinterpret_cast<const uint8_t*>(&bytes_read));
    }
  }
}

int import_queue(uint64_t id) {
  return dspqueue_import(id, read_packets, nullptr, nullptr, &imported);
}

int close_queue() { return dspqueue_close(imported); }

}  // namespace

ZAL_SKELETON(workload) {
  return idl::dispatch(sc, args, idl::on(kNothing, nothing), idl::on(kCopy, copy),
                       idl::on(kCopyEnds, copy_ends), idl::on(kCallBack, call_back),
                       idl::on(kChurn, churn), idl::on(kImportQueue, import_queue),
                       idl::on(kCloseQueue, close_queue));
}

}  // namespace ravix::bench::workload
