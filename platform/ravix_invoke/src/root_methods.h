// The methods of the process-group interface that only the root PD serves. A user PD refuses them.
#pragma once

#include <cstdint>
#include <optional>

namespace ravix {

int zint_process_group_create(uint32_t pid);

// The answer to a method of which a user PD knows only the shape; none for any other method.
[[nodiscard]] std::optional<int> answer_root_method(uint32_t sc);

}  // namespace ravix
