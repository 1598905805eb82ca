/*
 * Builds critical sections on the mutex inside the caller's struct, so init comes first, delete
 * last, and enter and exit pair up between them. The wrappers return OSAL_SUCCESS unconditionally,
 * and the interrupt entries just answer 0.
 */
#include "exports/osal.h"

#include "kavo/thread.h"

namespace ravix {

int osal_init_crit_sect(osal_crit_sect* section) {
  kavo_rmutex_init(&section->mutex);
  return OSAL_SUCCESS;
}

int osal_delete_crit_sect(osal_crit_sect* section) {
  kavo_rmutex_destroy(&section->mutex);
  return OSAL_SUCCESS;
}

int osal_enter_crit_sect(osal_crit_sect* section) {
  kavo_rmutex_lock(&section->mutex);
  return OSAL_SUCCESS;
}

int osal_exit_crit_sect(osal_crit_sect* section) {
  kavo_rmutex_unlock(&section->mutex);
  return OSAL_SUCCESS;
}

kavo_thread_t osal_thread_self() { return kavo_thread_get_id(); }

int os_is_in_irq_mode() { return 0; }
uint32_t lumo_int_lock() { return 0; }
uint32_t lumo_int_free() { return 0; }

}  // namespace ravix
