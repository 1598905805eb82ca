// Critical sections and interrupt locks, for code that also runs outside a user PD.
#pragma once

#include <cstdint>

#include "kavo/sync.h"

namespace ravix {

inline constexpr int OSAL_SUCCESS = 0;

// The owner may enter again, and leaves as often as it entered.
struct osal_crit_sect {
  kavo_mutex_t mutex;
};

int osal_init_crit_sect(osal_crit_sect* section);
int osal_delete_crit_sect(osal_crit_sect* section);
int osal_enter_crit_sect(osal_crit_sect* section);
int osal_exit_crit_sect(osal_crit_sect* section);

kavo_thread_t osal_thread_self();

// A user PD never runs in interrupt mode and has no interrupt lock: each of these gives 0.
int os_is_in_irq_mode();
uint32_t lumo_int_lock();
uint32_t lumo_int_free();

}  // namespace ravix
