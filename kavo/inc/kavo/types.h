// Result codes and small types shared by all Kavo calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KAVO_BEGIN_DECLS extern "C" {
#define KAVO_END_DECLS }
#else
#define KAVO_BEGIN_DECLS
#define KAVO_END_DECLS
#endif

#define KAVO_NORETURN __attribute__((noreturn))

#define KAVO_EOK 0
#define KAVO_EFAILED 1
#define KAVO_EMEM 2
#define KAVO_EINVALID 4
#define KAVO_ECLOSED 9
#define KAVO_EEXISTS 12
#define KAVO_ENOTFOUND 14
#define KAVO_EMSGSIZE 16
#define KAVO_ECANCEL 25
#define KAVO_ENOTHREAD 30
#define KAVO_ELIMIT 34  // the process has used up what the device gives it
#define KAVO_ETIMEDOUT 47
#define KAVO_EFAULTED 70

// A thread's id: never 0 and never reused.
typedef uint32_t kavo_thread_t;
