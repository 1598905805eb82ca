// The process, the console, clocks, and facts about the processor.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

int kavo_process_get_id(void);  // never 0
// Ends the PD with all its threads.
void kavo_process_exit(int status);

// Prints on the system console. As in the rest of the PD, `l`, `z` and `p` take 32 bits.
int kavo_printf(const char* format, ...);
// Writes to the console, whatever `fd` is, and gives the number of bytes that were not written.
int32_t sys_write_angel(int fd, const void* buffer, int32_t length);
// The system mounts no file system that it could describe: the answer is -1, with ENOSYS in errno.
int sys_statvfs_angel(const char* path, void* status);

#define KAVO_TICKS_PER_SECOND 19200000u

uint64_t kavo_sysclock_get_hw_ticks(void);
uint64_t kavo_get_core_pcycles(void);
int kavo_timer_sleep(uint64_t microseconds);
// For a loop that polls: rests the processor for up to `cycles`, without giving it up.
void kavo_pause(uint8_t cycles);

#define KAVO_PMU_REGISTERS 10

uint32_t kavo_pmu_get(int reg);
int kavo_sysenv_get_arch_version(uint32_t* version);
// Tries to take the vector unit. A user PD is never granted it: the answer is KAVO_EFAILED.
int kavo_wfu_try_lock(uint32_t mode);

KAVO_END_DECLS

#define KAVO_PTRACE_ATTACH 0
#define KAVO_PTRACE_CHECK_DEBUG 500

#ifdef __cplusplus
namespace ravix {

// The debug monitor's entry. KAVO_PTRACE_ATTACH returns 0 once a debugger traces the process, and
// -1 if the process exits first. KAVO_PTRACE_CHECK_DEBUG answers 0 when debugging is enabled. Every
// refusal is -1.
int ptrace(int request, int pid, void* address, void* data);

}  // namespace ravix
#endif
