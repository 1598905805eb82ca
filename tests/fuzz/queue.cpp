// A packet queue's shared memory, which the application may change between any two calls.
//
// Input: the memory with its length, then Steps.
#include <sanitizer/asan_interface.h>

#include "ZAL/dspqueue.h"
#include "base/arithmetic.h"
#include "checked_heap.h"
#include "idl/stub.h"
#include "input.h"
#include "interfaces/dspqueue_rpc.h"
#include "interfaces/zint_process_group.h"
#include "mod_table/mod_table.h"
#include "platform_libs/libraries.h"
#include "shared_memory.h"
#include "wire/iova.h"
#include "wire/packet_ring.h"

namespace ravix::fuzz {
namespace {

// The application's buffers. It has not had the delayed one mapped.
enum Fd { kStateFd = 1, kQueueFd, kDataFd, kDelayedFd };
constexpr uint32_t kIndex = 1;
constexpr uint32_t kQueueCount = 7;

struct Step {
  enum Kind : uint8_t {
    kRead,  // with room for `count` references and `size` bytes; `word` says what to leave out
    kPeek,
    kWrite,  // `count` references to the data buffer with the flags `word`, and `size` bytes
    kWakeUp,
    kStatistic,
    kStore,   // the application stores `word` in the queue, at the offset `size`
    kSignal,  // the same in the process state block, and says so
    kUnmap,   // it asks for the buffer `count` back
    kReopen,
    kKindCount,
  };

  uint8_t kind;
  uint8_t count;
  uint16_t size;
  uint32_t word;
};

template <typename... Params>
int call(uint32_t handle, idl::Method<Params...> method, std::type_identity_t<Params>... values) {
  const auto invoke = [&](uint32_t sc, remote_arg* args) {
    return mod_table_invoke(handle, sc, args);
  };
  return idl::call<remote_arg>(invoke, method, values...);
}

// Only `size` bytes of its last page may be touched.
std::span<uint8_t> share(Fd fd, uint32_t size, MapKind kind = RAVIX_MAP_FD) {
  const PageEntry page = {make_iova(kPageSize, 1), size};
  uint64_t address = 0;
  call(kProcessGroupHandle, zint_process_group::kMemMap, 0, fd, 0, kind, 0,
       std::as_bytes(std::span(&page, 1)), {}, &address);
  if (address == 0) return {};
  ASAN_POISON_MEMORY_REGION(dsp_pointer(address + size), align_up(size, kPageSize) - size);
  return {dsp_pointer<uint8_t>(address), size};
}

class Session {
 public:
  explicit Session(ByteView contents) {
    buffers_[kStateFd] = share(kStateFd, sizeof(dspqueue_process_state));
    buffers_[kQueueFd] = share(kQueueFd, contents.size());
    buffers_[kDataFd] = share(kDataFd, kPageSize / 2);
    share(kDelayedFd, kPageSize, RAVIX_MAP_FD_DELAYED);
    std::ranges::copy(contents, buffers_[kQueueFd].begin());
    mod_table_open(dspqueue_rpc::kUri, &service_, {}, nullptr);
    require(call(service_, dspqueue_rpc::kInitProcessState, kStateFd) == OMN_SUCCESS,
            "the last session has let go of its state block");
    if (call(service_, dspqueue_rpc::kCreateQueue, kIndex, kQueueFd, kQueueCount, &id_) == 0)
      import();
  }

  ~Session() {
    if (queue_) dspqueue_close(queue_);
    // Without its count the queue is taken for another one.
    store(kQueueFd, {.size = offsetof(dspqueue_header, queue_count), .word = kQueueCount});
    require(id_ == 0 || call(service_, dspqueue_rpc::kDestroyQueue, id_) == OMN_SUCCESS,
            "a queue can be destroyed");
    mod_table_close(service_, {}, nullptr);
    renew_process();
  }

  [[nodiscard]] bool imported() const { return queue_ != nullptr; }

  int take(Step step) {
    uint32_t flags = 0;
    uint64_t value = 0;
    // clang-format off
    switch (step.kind % Step::kKindCount) {
      case Step::kRead:      return read(step);
      case Step::kPeek:      return dspqueue_peek(queue_, &flags, &flags, &flags, 0);
      case Step::kWrite:     return write(step);
      case Step::kWakeUp:    return dspqueue_write_early_wakeup_noblock(queue_, step.word, step.size);
      case Step::kStatistic: return dspqueue_get_stat(queue_, step.count, &value);
      case Step::kStore:     return store(kQueueFd, step), OMN_SUCCESS;
      case Step::kSignal:    return store(kStateFd, step), call(service_, dspqueue_rpc::kSignal);
      case Step::kUnmap:     return unmap(step.count % buffers_.size());
      default:               return dspqueue_close(queue_), import();
    }
    // clang-format on
  }

 private:
  int import() {
    queue_ = nullptr;
    return dspqueue_import(id_, nullptr, nullptr, nullptr, &queue_);
  }

  int read(Step step) {
    const Block references(step.count * sizeof(dspqueue_buffer));
    const Block message(step.size);
    dspqueue_buffer* const buffers = step.word & 1 ? nullptr : references.as<dspqueue_buffer>();
    uint8_t* const bytes = step.word & 2 ? nullptr : message.data();
    uint32_t flags = 0;
    uint32_t count = 0;
    uint32_t length = 0;
    const int code =
        dspqueue_read(queue_, &flags, step.count, &count, buffers, step.size, &length, bytes, 0);
    if (code != OMN_SUCCESS) return code;
    if (bytes) read_all(bytes, length);
    for (const dspqueue_buffer& buffer : std::span(buffers, buffers ? count : 0))
      read_all(dspqueue_buffer_data(&buffer), buffer.size);
    return OMN_SUCCESS;
  }

  int write(Step step) {
    const Block references(step.count * sizeof(dspqueue_buffer));
    std::fill_n(references.as<dspqueue_buffer>(), step.count,
                dspqueue_buffer{.fd = kDataFd, .flags = step.word});
    const Block message(step.size);
    return dspqueue_write(queue_, 0, step.count,
                          step.count ? references.as<dspqueue_buffer>() : nullptr, step.size,
                          step.size ? message.data() : nullptr, 0);
  }

  void store(Fd fd, Step step) {
    if (fits(step.size, sizeof(step.word), buffers_[fd].size()))
      std::ranges::copy(bytes_of(step.word), &buffers_[fd][step.size]);
  }

  // Once the PD has agreed, the application takes the pages away.
  int unmap(int fd) {
    const std::span<uint8_t> buffer = buffers_[fd];
    const int code = call(kProcessGroupHandle, zint_process_group::kMemUnmap, 0, fd,
                          dsp_address(buffer.data()), buffer.size());
    if (code != OMN_SUCCESS) return code;
    ASAN_POISON_MEMORY_REGION(buffer.data(), buffer.size());
    buffers_[fd] = {};
    return OMN_SUCCESS;
  }

  std::array<std::span<uint8_t>, kDelayedFd + 1> buffers_;
  uint32_t service_ = 0;
  uint64_t id_ = 0;
  dspqueue* queue_ = nullptr;
};

bool run(ByteView bytes) {
  constexpr size_t kMostSteps = 64;
  Reader input(bytes);
  Session queue(input.counted());
  bool all_succeeded = queue.imported();
  for (Reader steps(input.bytes(kMostSteps * sizeof(Step))); queue.imported() && !steps.empty();)
    all_succeeded &= queue.take(steps.record<Step>()) == OMN_SUCCESS;
  return all_succeeded;
}

// The rings come last, each of them in one of the seeds, so that an overrun leaves the buffer.
struct Layout {
  static constexpr uint32_t kRingSize = 160;

  dspqueue_header header;
  dspqueue_ring_state states[4];
  alignas(kPacketAlignment) std::byte rings[2][kRingSize];

  static constexpr dspqueue_ring_desc ring(uint32_t number) {
    const uint32_t state = offsetof(Layout, states) + 2 * number * sizeof(dspqueue_ring_state);
    return {static_cast<uint32_t>(offsetof(Layout, rings)) + number * kRingSize, kRingSize, state,
            state + static_cast<uint32_t>(sizeof(dspqueue_ring_state))};
  }
};

// The application's own writer puts in a wake-up, a message and references, from `position` on.
Bytes seed(uint32_t flags, uint32_t request_ring, uint32_t position) {
  Layout memory{.header = {kQueueVersion, 0, flags, Layout::ring(request_ring),
                           Layout::ring(1 - request_ring), kQueueCount}};
  for (dspqueue_ring_state& state : memory.states) {
    state.position = position;
    state.waiting_count = 1;
  }
  const uint32_t delay_us = 1;
  const auto message = std::as_bytes(std::span(&delay_us, 1));
  const dspqueue_buffer references[] = {
      {.fd = kDataFd,
       .flags = DSPQUEUE_BUFFER_FLAG_REF | DSPQUEUE_BUFFER_FLAG_INVALIDATE_RECIPIENT},
      {.fd = kDataFd, .size = 16, .offset = 8, .flags = DSPQUEUE_BUFFER_FLAG_DEREF}};
  RingWriter<> writer(reinterpret_cast<std::byte*>(&memory), memory.header.requests);
  for (const PacketContents& packet :
       {PacketContents{DSPQUEUE_PACKET_FLAG_WAKEUP, {}, message}, PacketContents{0, {}, message},
        PacketContents{0, references, message}}) {
    PacketSlot slot;
    require(writer.reserve(packet.header(), slot) == OMN_SUCCESS, "a seed's packets fit");
    writer.publish(slot, packet);
  }

  // The PD lends the buffer before the references' packet gives it back, and then drops the
  // reference that the packet brought it.
  const Step steps[] = {
      {Step::kSignal, 0, kIndex * sizeof(uint32_t), 3},
      {Step::kPeek},
      {Step::kStatistic, DSPQUEUE_STAT_REQUEST_BYTES},
      {Step::kRead, 0, 8},
      {Step::kReopen},
      {Step::kWrite, 1, 20, DSPQUEUE_BUFFER_FLAG_REF},
      {Step::kRead, 2, 8},
      {Step::kWakeUp, 0, 0, 10},
      {Step::kWrite, 1, 20, DSPQUEUE_BUFFER_FLAG_DEREF | DSPQUEUE_BUFFER_FLAG_CLEAN_SENDER},
      {Step::kStore, 0, offsetof(dspqueue_header, reserved)},
      {Step::kUnmap, kDataFd}};
  return Writer().counted(bytes_of(memory)).record(steps);
}

std::vector<Bytes> seeds() {
  constexpr uint32_t kNearTheEnd = Layout::kRingSize - 3 * kPacketAlignment;
  return {seed(0, 0, 0), seed(kQueueWaitingCounters, 1, kNearTheEnd),
          seed(kQueueFlags, 0, kNearTheEnd)};
}

void set_up() { require(pl_lib_init(_pl_ravix_dspqueue) == OMN_SUCCESS, "the queues start"); }

}  // namespace

// The build sends the calls that make, raise and destroy a cross-processor signal here.
extern "C" int signal_nobody() { return OMN_SUCCESS; }

const Target kTarget = {.set_up = set_up, .seeds = seeds, .run = run};

}  // namespace ravix::fuzz
