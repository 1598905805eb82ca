// Clocks, counters and the processor's identity.
#include <x86intrin.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "deadline.h"
#include "kavo/system.h"
#include "kavo_host/boot.h"

using namespace ravix::kavo_host;

namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, KAVO_TICKS_PER_SECOND>>;

constinit std::array<std::atomic<uint32_t>, KAVO_PMU_REGISTERS> pmu_registers{};

bool is_pmu_register(int reg) { return reg >= 0 && reg < KAVO_PMU_REGISTERS; }

}  // namespace

uint64_t kavo_sysclock_get_hw_ticks() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<Ticks>(now).count();
}

uint64_t kavo_get_core_pcycles() { return __rdtsc(); }

int kavo_timer_sleep(uint64_t microseconds) {
  std::this_thread::sleep_until(deadline_after(microseconds));
  return KAVO_EOK;
}

void kavo_pause(uint8_t /*cycles*/) { _mm_pause(); }

uint32_t kavo_pmu_get(int reg) { return is_pmu_register(reg) ? pmu_registers[reg].load() : 0; }

void ravix::kavo_host::advance_pmu(int reg, uint32_t events) {
  if (is_pmu_register(reg)) pmu_registers[reg] += events;
}

int kavo_sysenv_get_arch_version(uint32_t* version) {
  if (!version) return KAVO_EINVALID;
  *version = settings().arch_version;
  return KAVO_EOK;
}

int kavo_wfu_try_lock(uint32_t /*mode*/) { return KAVO_EFAILED; }
