#include "support/kavo_threads.h"

#include <latch>
#include <list>
#include <stdexcept>

namespace ravix::test {

KavoThread::KavoThread(std::function<void()> body) : body_(std::move(body)) {
  kavo_thread_attr_t attr;
  kavo_thread_attr_init(&attr);
  kavo_thread_attr_set_name(&attr, "test");
  const auto entry = [](void* self) { static_cast<KavoThread*>(self)->body_(); };
  if (kavo_thread_create(&id_, &attr, entry, this) != KAVO_EOK) {
    throw std::runtime_error("cannot create a thread");
  }
}

void race(int count, const std::function<void(int)>& body) {
  std::latch start(count);
  std::list<KavoThread> threads;
  for (int index = 0; index < count; ++index) {
    threads.emplace_back([&, index] {
      start.arrive_and_wait();
      body(index);
    });
  }
}

}  // namespace ravix::test
