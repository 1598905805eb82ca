// Named message queues between two parties.
//
// A handle is duplex: what the creator sends the opener receives, and the other way round.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

typedef uint32_t kavo_mq_t;  // 0 is never a queue

#define KAVO_MQ_NAME_SIZE 16
#define KAVO_MQ_ACCESS_ALL 0xf
#define KAVO_MQ_SCOPE_PROCESS 16
#define KAVO_MQ_FLAGS(scope) (((scope) << 8) | KAVO_MQ_ACCESS_ALL)

typedef struct kavo_mq_attr {
  char name[KAVO_MQ_NAME_SIZE];
  uint32_t depth;      // messages waiting in one direction before a send blocks; 0 for no limit
  uint32_t send_size;  // the creator's largest message
  uint32_t recv_size;  // the opener's largest message
  uint32_t scope;
  int32_t client_pid;  // the only process that may open the queue; 0 for any
} kavo_mq_attr_t;

int kavo_mq_create(kavo_mq_t* mq, const kavo_mq_attr_t* attr);
int kavo_mq_open(kavo_mq_t* mq, const char* name, uint32_t flags);
int kavo_mq_send(kavo_mq_t mq, const void* message, uint32_t size);
// `*size` is the buffer's size on entry and the message's on return. KAVO_ECLOSED once this handle
// is closed, or the queue is destroyed and drained.
int kavo_mq_recv(kavo_mq_t mq, void* message, uint32_t* size);
// Ends one handle and wakes whoever is blocked on it.
int kavo_mq_close(kavo_mq_t mq);
// Ends the queue for both parties and frees its name. Only for the creator's handle.
int kavo_mq_destroy(kavo_mq_t mq);

KAVO_END_DECLS
