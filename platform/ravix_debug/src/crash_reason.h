// Why a thread stopped, in words.
#pragma once

#include <span>

#include "kavo/exception.h"

namespace ravix::crash {

// Writes as much of the text as fits.
void write_reason(const kavo_exception_info_t& exception, std::span<char> reason);

}  // namespace ravix::crash
