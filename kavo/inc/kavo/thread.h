// Threads, their attributes and their local storage.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

#define KAVO_THREAD_NAME_SIZE 16
#define KAVO_PRIORITY_HIGHEST 1
#define KAVO_PRIORITY_LOWEST 255
#define KAVO_BUS_PRIORITY_DEFAULT 0xff
#define KAVO_TIMETEST_ID_DEFAULT 0xfffe

typedef struct kavo_thread_attr {
  char name[KAVO_THREAD_NAME_SIZE];
  void* stack_addr;
  uint32_t stack_size;
  uint16_t priority;
  uint16_t timetest_id;
  uint8_t group;
  uint8_t bus_priority;
} kavo_thread_attr_t;

// No name, no stack, the lowest priority, and the default bus priority and time-test id.
void kavo_thread_attr_init(kavo_thread_attr_t* attr);
// Copies as much of `name` as fits.
void kavo_thread_attr_set_name(kavo_thread_attr_t* attr, const char* name);
// The attributes of a live thread. The stack reported is the one that it really runs on.
int kavo_thread_attr_get(kavo_thread_t id, kavo_thread_attr_t* attr);

// `*id` is stored before the new thread starts. A priority above the process's ceiling is
// KAVO_EINVALID, here and in kavo_thread_set_priority; a thread beyond its limit is KAVO_ELIMIT.
int kavo_thread_create(kavo_thread_t* id, const kavo_thread_attr_t* attr, void (*entry)(void*),
                       void* arg);
// Returns once the thread's stack is out of use, or KAVO_ENOTHREAD. `status` may be NULL.
int kavo_thread_join(kavo_thread_t id, int* status);
// Ends the calling thread without unwinding its stack: no destructor of a local runs.
KAVO_NORETURN void kavo_thread_exit(int status);
KAVO_NORETURN void kavo_thread_stop(void);

// How many threads the PD has created and not yet joined.
int kavo_process_get_thread_count(uint32_t* count);

kavo_thread_t kavo_thread_get_id(void);
void kavo_thread_get_name(char* name, uint32_t size);
// The thread's priority, or -1 when there is no such thread.
int kavo_thread_get_priority(kavo_thread_t id);
int kavo_thread_set_priority(kavo_thread_t id, uint16_t priority);

// Thread-local keys. A new key reads NULL on every thread; `destructor` may be NULL.
int kavo_tls_create_key(int* key, void (*destructor)(void*));
int kavo_tls_delete_key(int key);
int kavo_tls_set_specific(int key, const void* value);
void* kavo_tls_get_specific(int key);

// Describes one module's thread-local segment.
typedef struct kavo_tls_info {
  uint32_t module_id;
  const char* start;     // the initial image
  const char* data_end;  // end of the initial image
  const char* end;       // end of the block; the bytes after the image start as zeros
} kavo_tls_info_t;

// The calling thread's block for a module, made on first use and freed when the thread ends.
void* kavo_thread_get_tls_base(const kavo_tls_info_t* info);

KAVO_END_DECLS
