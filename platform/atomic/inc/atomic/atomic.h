// Read-modify-write operations on a word that threads share, each of them a full barrier.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace ravix {

// Stores `value` if the word holds `expected`, and returns what it held.
inline uint32_t atomic_CompareAndExchange(std::atomic<uint32_t>& word, uint32_t value,
                                          uint32_t expected) {
  word.compare_exchange_strong(expected, value);
  return expected;
}

template <typename T>
T* atomic_CompareAndExchangeUP(std::atomic<T*>& word, std::type_identity_t<T*> value,
                               std::type_identity_t<T*> expected) {
  word.compare_exchange_strong(expected, value);
  return expected;
}

// Returns the new value.
inline uint32_t atomic_Add(std::atomic<uint32_t>& word, int32_t amount) {
  return word += static_cast<uint32_t>(amount);
}

// Returns the old value.
inline uint32_t atomic_Exchange(std::atomic<uint32_t>& word, uint32_t value) {
  return word.exchange(value);
}

// Adds `amount` unless the word holds `stop`, and returns what the word holds afterwards.
inline uint32_t atomic_CompareOrAdd(std::atomic<uint32_t>& word, uint32_t stop, int32_t amount) {
  for (uint32_t found = word.load(); found != stop;) {
    const uint32_t sum = found + static_cast<uint32_t>(amount);
    if (word.compare_exchange_weak(found, sum)) return sum;
  }
  return stop;
}

// Drops one of the references that `count` counts, if there is any. True for the last one.
[[nodiscard]] inline bool drop_reference(std::atomic<uint32_t>& count) {
  uint32_t found = count.load();
  while (found != 0 && !count.compare_exchange_weak(found, found - 1)) continue;
  return found == 1;
}

}  // namespace ravix
