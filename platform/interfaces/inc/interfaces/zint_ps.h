// Lists the processes on the DSP.
#pragma once

#include "idl/method.h"

namespace ravix::zint_ps {

inline constexpr char kName[] = "zint_ps";

struct ProcessIds {
  int32_t asid;
  int32_t hlos_pid;
};
static_assert(sizeof(ProcessIds) == 8);

// (ids and names, number of processes)
inline constexpr idl::Method<idl::Table<ProcessIds>, int32_t*> kGetProcessList{0};
// (the root PD's entries as they are, number of processes)
inline constexpr idl::Method<std::span<uint8_t>, int32_t*> kGetProcessListSerialized{1};

}  // namespace ravix::zint_ps
