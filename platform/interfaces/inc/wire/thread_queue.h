// The transport's two drivers: their names, their methods and the records that they fill.
//
// A kernel id names a PD thread; a tid word names an application thread, as message headers do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavo/thread.h"
#include "wire/invocation.h"

namespace ravix {

inline constexpr char kThreadQueueDevice[] = "/dev/ravix-smd";
inline constexpr char kKernelMemoryDevice[] = "/dev/ravix_kmem";

// Each method is listed with its argument words. All return 0 or an error code.
enum class ThreadQueue : uint32_t {
  // kernel id, name buffer (kProcessNameSize), futex word, ThreadInfo, HeapTriple, migration word,
  // application process id word; all but the first are addresses
  RegisterProcess = 0x100,
  RegisterThread = 0x101,    // kernel id, tid word, futex word, ThreadInfo
  WakeThread = 0x102,        // kernel id: its GetMessage returns, now or when it is next called
  Respond = 0x103,           // kernel id, result, header copy or 0, 1
  Requeue = 0x104,           // kernel id: the message just read waits for its caller's own thread
  FailCaller = 0x105,        // tid word, error
  AddPoolPages = 0x106,      // pool, u64 physical address, length
  RemovePoolPages = 0x108,   // pool, u64 device address, length
  DeregisterThread = 0x109,  // kernel id, code
  ProcessExit = 0x10a,
  AllThreadsExit = 0x10f,  // a reason; only a content-protected migration sends it
  Listener = 0x111,        // non-zero once reverse invocations cannot be served
  EarlyResponse = 0x113,   // kernel id, result
  EarlySignal = 0x114,     // thread id, early wake time
  CompleteSignal = 0x115,  // u64 context id, result
  ReleaseMessage = 0x118,  // kernel id, error
  Exception = 0x119,
  EnableNotifications = 0x11a,
  RemoteMap = 0x11b,      // seven words, address of the resulting address
  RemoteUnmap = 0x11c,    // three words
  RemoteProtect = 0x11d,  // three words
  // kernel id, MessageRecord, buffer, buffer size, 1 when repeated with a grown buffer. Blocks.
  // OMN_ERR_BUFFERTOOSMALL leaves the message queued; OMN_ERR_EXITING tells the thread to leave.
  GetMessage = 0x11f,
  UpdatePollMemory = 0x120,  // kernel id, result, header copy, u64 early wake time, final flag
};

enum class KernelMemory : uint32_t {
  // range start, length, u64 original address, original size, offset, flag
  CommitCopy = 0x100,
};

// The code of DeregisterThread when the thread's record is freed.
inline constexpr int kDeregisterFinal = -1;

inline constexpr uint32_t kProcessNameSize = 256;

// The message buffers of the start-up thread and of listener threads. They never grow.
inline constexpr uint32_t kFixedMessageBufferSize = 12288;

struct ThreadInfo {
  uint32_t priority;
  uint32_t group;
  uint32_t stack_address;
  uint32_t stack_size;
  char name[KAVO_THREAD_NAME_SIZE];
};
static_assert(sizeof(ThreadInfo) == 32);

// The addresses of the PD's heap descriptors.
struct HeapTriple {
  uint32_t user;
  uint32_t framework;
  uint32_t general;
};
static_assert(sizeof(HeapTriple) == 12);

// What GetMessage fills.
struct MessageRecord {
  invoke_msg header;
  uint32_t valid;
  uint32_t reserved;
  AreaDescriptor area;
  uint32_t length;  // of the data in the buffer; after OMN_ERR_BUFFERTOOSMALL, the size needed
  uint16_t static_ranges_allotted;
  int16_t static_ranges_used;
};
static_assert(sizeof(MessageRecord) == 96 && offsetof(MessageRecord, valid) == 0x38 &&
              offsetof(MessageRecord, area) == 0x40 && offsetof(MessageRecord, length) == 0x58);

}  // namespace ravix
