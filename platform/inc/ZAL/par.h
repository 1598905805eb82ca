// The worker pool: short jobs on a few threads that are made on demand.
#pragma once

#include "ZAL/api.h"
#include "kavo/sync.h"

ZAL_BEGIN_DECLS

typedef void (*ZAL_par_fn)(void* context);

// Queues fn(context). The context also names the job to ZAL_par_collect. OMN_ERR_EXITING while the
// pool is disabled; after any failure the job does not run.
int ZAL_par_post(ZAL_par_fn fn, void* context);

// Takes back the finished jobs among `contexts`, waiting for one if none has finished, and adds
// their number to `*collected`; call it until that reaches the number posted. `done`, unless NULL,
// has a flag for each context, which starts as 0 and is set when its job is taken. OMN_ERR_NOWORK
// when there is nothing to wait for.
int ZAL_par_collect(void* const* contexts, int* done, int count, int* collected);

// A thread that is going to wait for jobs allows one more worker for that time, so that jobs which
// wait for other jobs cannot use up the pool. Call block before posting, unblock after collecting.
void ZAL_par_block(void);
void ZAL_par_unblock(void);

// Refuses further jobs, and returns once those already posted have run and the workers are gone.
void ZAL_par_disable(void);
void ZAL_par_enable(void);

// Counting semaphores for jobs that hand work to each other. A new one has a count of 1.
int ZAL_par_sem_init(kavo_sem_t** semaphore);
int ZAL_par_sem_close(kavo_sem_t** semaphore);  // also clears the variable
int ZAL_par_sem_down(kavo_sem_t* semaphore);
int ZAL_par_sem_up(kavo_sem_t* semaphore);

ZAL_END_DECLS
