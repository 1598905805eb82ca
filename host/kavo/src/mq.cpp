// Message queues: those with both parties in the PD's process, and those that a driver serves.
#include "kavo/mq.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "immortal.h"
#include "kavo/system.h"
#include "kavo_host/served_queue.h"

using namespace ravix::kavo_host;

namespace {

enum Side { kCreator = 0, kOpener = 1 };

struct Queue {
  kavo_mq_attr_t attr;
  std::array<std::deque<std::vector<std::byte>>, 2> inbox;  // by receiving side
  std::condition_variable changed;
  bool destroyed = false;
};

struct End {
  std::shared_ptr<Queue> queue;
  Side side;
  bool closed = false;

  [[nodiscard]] bool is_over() const { return closed || queue->destroyed; }
};

struct Queues {
  std::mutex mutex;  // guards every queue and end
  std::map<std::string, std::shared_ptr<Queue>> by_name;
  std::map<kavo_mq_t, std::shared_ptr<End>> ends;
  std::map<std::string, QueueOpener> served_by_name;
  std::map<kavo_mq_t, std::shared_ptr<ServedQueue>> served;
  kavo_mq_t last_handle = 0;

  kavo_mq_t add_end(std::shared_ptr<Queue> queue, Side side) {
    ends.emplace(++last_handle, std::make_shared<End>(End{std::move(queue), side}));
    return last_handle;
  }

  // Shared, so that a blocked call outlives the close that wakes it.
  std::shared_ptr<End> find(kavo_mq_t mq) {
    const auto found = ends.find(mq);
    return found == ends.end() ? nullptr : found->second;
  }

  void close(kavo_mq_t mq, End& end) {
    end.closed = true;
    end.queue->changed.notify_all();
    ends.erase(mq);
  }
};

std::string name_of(const kavo_mq_attr_t& attr) {
  return {attr.name, strnlen(attr.name, sizeof(attr.name))};
}

std::shared_ptr<ServedQueue> find_served(kavo_mq_t mq) {
  auto& queues = immortal<Queues>();
  const std::lock_guard lock(queues.mutex);
  const auto found = queues.served.find(mq);
  return found == queues.served.end() ? nullptr : found->second;
}

}  // namespace

void ravix::kavo_host::serve_queue(const std::string& name, QueueOpener opener) {
  auto& queues = immortal<Queues>();
  const std::lock_guard lock(queues.mutex);
  queues.served_by_name[name] = std::move(opener);
}

int kavo_mq_create(kavo_mq_t* mq, const kavo_mq_attr_t* attr) {
  auto& queues = immortal<Queues>();
  const std::lock_guard lock(queues.mutex);
  const auto queue = std::make_shared<Queue>();
  queue->attr = *attr;
  if (!queues.by_name.emplace(name_of(*attr), queue).second) return KAVO_EEXISTS;
  *mq = queues.add_end(queue, kCreator);
  return KAVO_EOK;
}

int kavo_mq_open(kavo_mq_t* mq, const char* name, uint32_t /*flags*/) {
  auto& queues = immortal<Queues>();
  const std::lock_guard lock(queues.mutex);
  if (const auto opener = queues.served_by_name.find(name); opener != queues.served_by_name.end()) {
    *mq = ++queues.last_handle;
    queues.served.emplace(*mq, opener->second());
    return KAVO_EOK;
  }
  const auto found = queues.by_name.find(name);
  if (found == queues.by_name.end()) return KAVO_ENOTFOUND;
  const int32_t client = found->second->attr.client_pid;
  if (client != 0 && client != kavo_process_get_id()) return KAVO_EINVALID;
  *mq = queues.add_end(found->second, kOpener);
  return KAVO_EOK;
}

int kavo_mq_send(kavo_mq_t mq, const void* message, uint32_t size) {
  if (const auto served = find_served(mq)) return served->send(message, size);
  auto& queues = immortal<Queues>();
  std::unique_lock lock(queues.mutex);
  const auto end = queues.find(mq);
  if (!end) return KAVO_ECLOSED;
  Queue& queue = *end->queue;
  const bool from_creator = end->side == kCreator;
  if (size > (from_creator ? queue.attr.send_size : queue.attr.recv_size)) return KAVO_EMSGSIZE;

  auto& inbox = queue.inbox[from_creator ? kOpener : kCreator];
  queue.changed.wait(lock, [&] {
    return end->is_over() || queue.attr.depth == 0 || inbox.size() < queue.attr.depth;
  });
  if (end->is_over()) return KAVO_ECLOSED;
  const auto* bytes = static_cast<const std::byte*>(message);
  inbox.emplace_back(bytes, bytes + size);
  queue.changed.notify_all();
  return KAVO_EOK;
}

int kavo_mq_recv(kavo_mq_t mq, void* message, uint32_t* size) {
  if (const auto served = find_served(mq)) return served->receive(message, size);
  auto& queues = immortal<Queues>();
  std::unique_lock lock(queues.mutex);
  const auto end = queues.find(mq);
  if (!end) return KAVO_ECLOSED;

  auto& inbox = end->queue->inbox[end->side];
  end->queue->changed.wait(lock, [&] { return end->is_over() || !inbox.empty(); });
  if (end->closed || inbox.empty()) return KAVO_ECLOSED;
  if (inbox.front().size() > *size) return KAVO_EMSGSIZE;
  *size = static_cast<uint32_t>(inbox.front().size());
  std::copy_n(inbox.front().begin(), *size, static_cast<std::byte*>(message));
  inbox.pop_front();
  end->queue->changed.notify_all();
  return KAVO_EOK;
}

int kavo_mq_close(kavo_mq_t mq) {
  auto& queues = immortal<Queues>();
  const std::lock_guard lock(queues.mutex);
  if (const auto served = queues.served.extract(mq)) {
    served.mapped()->close();
    return KAVO_EOK;
  }
  const auto end = queues.find(mq);
  if (!end) return KAVO_ECLOSED;
  queues.close(mq, *end);
  return KAVO_EOK;
}

int kavo_mq_destroy(kavo_mq_t mq) {
  auto& queues = immortal<Queues>();
  const std::lock_guard lock(queues.mutex);
  const auto end = queues.find(mq);
  if (!end) return KAVO_ECLOSED;
  if (end->side != kCreator) return KAVO_EINVALID;
  end->queue->destroyed = true;
  queues.by_name.erase(name_of(end->queue->attr));
  queues.close(mq, *end);
  return KAVO_EOK;
}
