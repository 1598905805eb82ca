// The engine's assertions. Tools match the expression texts, which are therefore spelt out.
//
// A failed assertion logs a line and ends the PD. Only when a test callback waves it through does
// expect() give false, and the operation must then give up: `if (!expect(...)) return nullptr;`.
#pragma once

namespace ravix::hprt {

// The cause of the exception with which a heap ends the PD.
inline constexpr int kAssertionCause = 1;

// Gets the expression of each failed assertion; a non-zero answer waves it through.
using AssertionCallback = int (*)(const char* expression);

void memheap_kubTF_cb_reg(AssertionCallback callback);
void memheap_kubTF_cb_dereg();

void assertion_failed(const char* expression, int line);
void assertion_failed(const char* expression, int line, const void* heap, const char* name,
                      const void* value);
void assertion_failed_for_heap(const char* expression, int line, const void* heap);

[[nodiscard]] inline bool expect(bool holds, const char* expression, int line = __builtin_LINE()) {
  if (!holds) [[unlikely]]
    assertion_failed(expression, line);
  return holds;
}

// The line also shows the heap, and `value` under `name`.
[[nodiscard]] inline bool expect(bool holds, const char* expression, const void* heap,
                                 const char* name, const void* value, int line = __builtin_LINE()) {
  if (!holds) [[unlikely]]
    assertion_failed(expression, line, heap, name, value);
  return holds;
}

}  // namespace ravix::hprt
