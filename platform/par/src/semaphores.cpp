/*
 * Keeps kavo semaphores on the heap behind a caller's pointer: init allocates and starts one, down
 * and up pass straight through, and close destroys it, frees it and nulls the pointer, so a second
 * close gets OMN_ERR_BADPTR.
 */
#include <cstdlib>
#include <utility>

#include "ZAL/par.h"
#include "base/error.h"

using ravix::fail;

int ZAL_par_sem_init(kavo_sem_t** semaphore) {
  if (!semaphore) return fail(OMN_ERR_BADPTR);
  *semaphore = static_cast<kavo_sem_t*>(malloc(sizeof(kavo_sem_t)));
  if (!*semaphore) return fail(OMN_ERR_NOMEMORY);
  kavo_sem_init(*semaphore);
  return OMN_SUCCESS;
}

int ZAL_par_sem_close(kavo_sem_t** semaphore) {
  if (!semaphore || !*semaphore) return fail(OMN_ERR_BADPTR);
  kavo_sem_destroy(*semaphore);
  free(std::exchange(*semaphore, nullptr));
  return OMN_SUCCESS;
}

int ZAL_par_sem_down(kavo_sem_t* semaphore) {
  kavo_sem_down(semaphore);
  return OMN_SUCCESS;
}

int ZAL_par_sem_up(kavo_sem_t* semaphore) {
  kavo_sem_up(semaphore);
  return OMN_SUCCESS;
}
