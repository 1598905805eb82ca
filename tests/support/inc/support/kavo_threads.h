// Threads for tests that call the shell's code directly, which needs Kavo's low stacks.
#pragma once

#include <functional>

#include "kavo/thread.h"

namespace ravix::test {

// Runs `body` on a Kavo thread, and joins it when the scope ends.
class KavoThread {
 public:
  explicit KavoThread(std::function<void()> body);
  ~KavoThread() { kavo_thread_join(id_, nullptr); }
  KavoThread(const KavoThread&) = delete;
  KavoThread& operator=(const KavoThread&) = delete;

  [[nodiscard]] kavo_thread_t id() const { return id_; }

 private:
  std::function<void()> body_;
  kavo_thread_t id_ = 0;
};

// Runs body(0) to body(count - 1) on as many threads, released together, and waits for them all.
void race(int count, const std::function<void(int)>& body);

}  // namespace ravix::test
