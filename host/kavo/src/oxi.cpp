#include "kavo/oxi.h"

#include <array>
#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "immortal.h"
#include "kavo_host/driver.h"

namespace ravix::kavo_host {
namespace {

constexpr int kRefused = -1;
constexpr int kFirstHandle = KAVO_OXI_OPEN_DEVICE + 1;
constexpr int kHandleLimit = 512;

struct Registry {
  std::mutex mutex;
  std::map<std::string, Driver*, std::less<>> by_name;
  std::vector<std::shared_ptr<Driver>> owned;
};

// Drivers are never destroyed, so an invocation needs no lock to find its own.
constinit std::array<std::atomic<Driver*>, kHandleLimit> handles{};

Driver* find_driver(const char* name) {
  auto& registry = immortal<Registry>();
  const std::lock_guard lock(registry.mutex);
  const auto found = registry.by_name.find(name);
  return found == registry.by_name.end() ? nullptr : found->second;
}

int open_driver(const char* name) {
  Driver* driver = name ? find_driver(name) : nullptr;
  if (!driver || driver->open() != 0) return kRefused;
  for (int handle = kFirstHandle; handle < kHandleLimit; ++handle) {
    Driver* none = nullptr;
    if (handles[handle].compare_exchange_strong(none, driver)) return handle;
  }
  driver->close();
  return kRefused;
}

int close_driver(int handle) {
  Driver* driver = handles[handle].exchange(nullptr);
  if (!driver) return kRefused;
  driver->close();
  return KAVO_EOK;
}

int dispatch(int handle, uint32_t method, std::initializer_list<uint32_t> arguments) {
  Words words(arguments);
  if (handle == KAVO_OXI_OPEN_DEVICE && method == KAVO_OXI_METHOD_OPEN) {
    return open_driver(words.pointer<const char>());
  }
  if (handle < kFirstHandle || handle >= kHandleLimit) return kRefused;
  if (method == KAVO_OXI_METHOD_CLOSE) return close_driver(handle);
  Driver* driver = handles[handle].load(std::memory_order_acquire);
  return driver ? driver->invoke(method, words) : kRefused;
}

}  // namespace

void register_driver(const std::string& name, std::shared_ptr<Driver> driver) {
  auto& registry = immortal<Registry>();
  const std::lock_guard lock(registry.mutex);
  registry.by_name[name] = driver.get();
  registry.owned.push_back(std::move(driver));
}

}  // namespace ravix::kavo_host

using ravix::kavo_host::dispatch;
using W = kavo_word_t;

int kavo_oxi_ohi3(int, int handle, W method) { return dispatch(handle, method, {}); }
int kavo_oxi_ohi4(int, int handle, W method, W a) { return dispatch(handle, method, {a}); }
int kavo_oxi_ohi5(int, int handle, W method, W a, W b) { return dispatch(handle, method, {a, b}); }
int kavo_oxi_ohi6(int, int handle, W method, W a, W b, W c) {
  return dispatch(handle, method, {a, b, c});
}
int kavo_oxi_ohi7(int, int handle, W method, W a, W b, W c, W d) {
  return dispatch(handle, method, {a, b, c, d});
}
int kavo_oxi_ohi8(int, int handle, W method, W a, W b, W c, W d, W e) {
  return dispatch(handle, method, {a, b, c, d, e});
}
int kavo_oxi_ohi9(int, int handle, W method, W a, W b, W c, W d, W e, W f) {
  return dispatch(handle, method, {a, b, c, d, e, f});
}
int kavo_oxi_ohi10(int, int handle, W method, W a, W b, W c, W d, W e, W f, W g) {
  return dispatch(handle, method, {a, b, c, d, e, f, g});
}
int kavo_oxi_ohi11(int, int handle, W method, W a, W b, W c, W d, W e, W f, W g, W h) {
  return dispatch(handle, method, {a, b, c, d, e, f, g, h});
}
int kavo_oxi_ohi12(int, int handle, W method, W a, W b, W c, W d, W e, W f, W g, W h, W i) {
  return dispatch(handle, method, {a, b, c, d, e, f, g, h, i});
}

int kavo_oxi_close(int handle) { return dispatch(handle, KAVO_OXI_METHOD_CLOSE, {}); }
