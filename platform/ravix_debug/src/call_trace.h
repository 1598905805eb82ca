// Where a stopped thread was, and how it got there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kavo/exception.h"

namespace ravix::crash {

inline constexpr char kShellName[] = "ravix_shell_0";

struct CodeLocation {
  const char* module;
  uint32_t load_address;
  const char* symbol;  // the nearest one below; "" at the load address when there is none
  uint32_t symbol_address;
};

// Empty for an address outside every loaded object.
[[nodiscard]] std::optional<CodeLocation> locate(uint32_t address);

// Writes a line, ending in '*', for the fault and for each caller, as far as `text` has room and
// the frames make sense. If no address is known, the text says so.
void write_call_trace(const kavo_exception_info_t& exception, std::span<char> text);

}  // namespace ravix::crash
