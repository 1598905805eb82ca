// The typed way to invoke a driver: `driver.invoke(Method::Requeue, kernel_id, &record)`.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "dsp_ptr.h"
#include "kavo/oxi.h"

namespace ravix {

// A 64-bit argument. It is spelt out because a `size_t` must not become two words by accident.
struct Wide {
  uint64_t value;
};

// The length word that follows a text's address.
[[nodiscard]] inline uint32_t length_of(const char* text) {
  return text ? static_cast<uint32_t>(strlen(text)) : 0;
}

// Routes one invocation, directly or through the portal. Every driver call of the image ends here.
int u2g_invoke(int client, int handle, uint32_t method, std::span<const uint32_t> words);

// An open driver whose methods are the enumerators of `Method`. It does not own the handle.
template <typename Method>
class Driver {
 public:
  constexpr Driver() = default;
  constexpr explicit Driver(int handle) : handle_(handle) {}

  [[nodiscard]] constexpr int handle() const { return handle_; }
  [[nodiscard]] constexpr bool is_open() const { return handle_ > 0; }

  // Arguments are pointers, integers and enumerators of at most 32 bits, and Wide values.
  template <typename... Args>
  int invoke(Method method, Args... args) const {
    return invoke_as(0, method, args...);
  }

  // The same with a client word.
  template <typename... Args>
  int invoke_as(int client, Method method, Args... args) const {
    constexpr size_t kCount = (0 + ... + (std::is_same_v<Args, Wide> ? 2 : 1));
    static_assert(kCount <= KAVO_OXI_MAX_WORDS);
    std::array<uint32_t, kCount> words;
    [[maybe_unused]] uint32_t* next = words.data();
    (append(next, args), ...);
    return u2g_invoke(client, handle_, static_cast<uint32_t>(method), words);
  }

 private:
  template <typename T>
  static void append(uint32_t*& next, T value) {
    if constexpr (std::is_same_v<T, Wide>) {
      *next++ = static_cast<uint32_t>(value.value);
      *next++ = static_cast<uint32_t>(value.value >> 32);
    } else if constexpr (std::is_null_pointer_v<T>) {
      *next++ = 0;
    } else if constexpr (std::is_pointer_v<T>) {
      *next++ = dsp_address(value);
    } else {
      static_assert(sizeof(T) <= 4, "narrow it, or pass it as Wide");
      *next++ = static_cast<uint32_t>(value);
    }
  }

  int handle_ = -1;
};

}  // namespace ravix
