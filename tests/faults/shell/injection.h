// How a test tells ravix_fault_shell what to fail, and learns what came of it.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "census.h"

namespace ravix::test {

enum class Fault : uint32_t {
  None,
  Allocation,  // of a heap block, of pages, of a loan or of a thread
  DriverCall,
};

// The environment variable with the path of the plan's file. Without it nothing fails.
inline constexpr char kPlanVariable[] = "RAVIX_FAULT_PLAN";

// Both processes map it.
struct FaultPlan {
  // Of the points at which this kind of fault can strike, the one with this number fails.
  Fault fault = Fault::None;
  uint32_t target = 0;

  std::atomic<pid_t> pid = 0;
  std::atomic<uint32_t> points_passed = 0;
  std::atomic<bool> struck = false;
  // The fault hit a loan or a mapped file on its way from or to the application. The shell does not
  // try again, so that memory may stay with the PD until it ends.
  std::atomic<bool> memory_stranded = false;

  // To be read once the PD has gone.
  std::array<uint32_t, 12> call_stack{};  // of the point that failed; zeros after its end
  std::array<char, 64> fatal_message{};   // if the shell stopped itself
  census::Holdings left_at_exit{};
};

// In the PD.
uint32_t open_driver_handles();

}  // namespace ravix::test
