// The invocation message, from its header to a module or a built-in interface and back.
//
// The target plays the transport's driver, which is trusted for one thing only: that it has mapped
// the ranges whose addresses it gives. Whatever else a message says, a buffer that reaches a module
// must be the module's to use. See invocation/message.h for the input.
#include <bitset>
#include <optional>

#include "ZAL/mmap.h"
#include "base/arithmetic.h"
#include "checked_heap.h"
#include "idl/argument.h"
#include "input.h"
#include "interfaces/remotectl.h"
#include "interfaces/zint_current_process.h"
#include "invocation/message.h"
#include "mod_table/mod_table.h"
#include "ravix_invoke/invoke.h"
#include "ravix_invoke/process.h"
#include "ravix_process/mode.h"
#include "ravix_process/process.h"
#include "shared_memory.h"
#include "wire/root_pd.h"

namespace ravix::fuzz {

extern "C" int real_mod_table_invoke(uint32_t handle, uint32_t sc, remote_arg* args);

namespace {

constexpr uint32_t kModesOfACall =
    kModeBufferCrcs | kModeCallStatistics | kModeRegionLog | kModeDebugPackets;

// ---- The module ----

void use_handle(remote_dma_handle handle) {
  uint32_t length = 0;
  if (zint_mmap_fd_getinfo(handle.fd, &length) != OMN_SUCCESS) return;
  void* address = ZAL_mmap2(nullptr, length, ZAL_PROT_READ | ZAL_PROT_WRITE, 0, handle.fd, 0);
  if (address == ZAL_MAP_FAILED) return;
  read_all(address, length);
  ZAL_munmap2(address, length);
}

int module_invoke(uint32_t sc, remote_arg* args) {
  const std::span all(args, REMOTE_SCALARS_LENGTH(sc));
  for (const remote_arg& arg : all.first(REMOTE_SCALARS_BUFFERS(sc)))
    read_all(dsp_pointer(arg.buf.pv), arg.buf.len);
  for (const remote_arg& arg : all.subspan(REMOTE_SCALARS_BUFFERS(sc))) use_handle(arg.dma);
  return OMN_SUCCESS;
}

// Left out are the methods that are meant to end the process, or to change it for good.
bool may_run(uint32_t handle, uint32_t method) {
  using namespace zint_current_process;
  if (handle == kRemotectlHandle) return method == remotectl::kOpen.number;
  if (handle != kCurrentProcess1Handle) return handle != kRemotectl1Handle;
  return std::ranges::count(
      std::array{idl::in_session(kSetLoggingParams).number, idl::in_session(kSetQos).number,
                 idl::in_session(kSetLoggingParams2).number, idl::in_session(kPollMode).number},
      method);
}

void close_opened(uint32_t sc, const remote_arg* args) {
  const auto output = idl::buffer_of(args[REMOTE_SCALARS_INBUFS(sc)]);
  const auto handle =
      Reader({reinterpret_cast<uint8_t*>(output.data()), output.size()}).record<uint32_t>();
  int32_t unload_error = 0;
  if (handle != 0) mod_table_close(handle, {}, &unload_error);
}

// ---- The driver ----

// A page entry that starts inside a page reaches into one more.
uint64_t overhang(const buf_range& range, ByteView page_list) {
  Reader entries(page_list);
  entries.bytes(size_t{range.pgidx} * sizeof(PageEntry));
  uint64_t most = 0;
  for (uint32_t count = 0; count < range.num && !entries.empty(); ++count)
    most = std::max(most, entries.record<PageEntry>().addr % kPageSize);
  return most;
}

// Puts an address beside each buffer. Only that of a mapped range is sure to be good. False when
// the driver would refuse the message.
bool place_buffers(const Delivery& delivery, const Block& copy) {
  const uint32_t sc = delivery.header.sc;
  const WorkingCopyLayout layout(sc, delivery.static_ranges_allotted);
  if (layout.data + page_list_offset(sc) > copy.size()) return true;  // too short for the shell

  const std::span buffers(copy.as<remote_arg>(), REMOTE_SCALARS_BUFFERS(sc));
  std::ranges::fill(buffers, remote_arg{});
  const ByteView page_list = copy.subspan(layout.data + page_list_offset(sc));
  std::bitset<2 * idl::kMaxBuffers> placed;
  uint32_t latest = 0;
  for (const buf_range& range :
       std::span(reinterpret_cast<buf_range*>(&copy[layout.ranges]), layout.range_count)) {
    if (range.argument >= buffers.size()) continue;
    const bool maps = range.type == RangeType::Mapped;
    if (maps)
      latest =
          map_shared(overhang(range, page_list), range.map_end - range.start_vaddr, Owner::Driver);
    if (maps && (latest == 0 || placed[range.argument])) return false;
    if (placed[range.argument]) continue;
    placed[range.argument] = true;
    const uint32_t base = range.type == RangeType::InStaticMap ? first_process_mapping() : latest;
    buffers[range.argument].buf.pv = base + (maps ? 0 : range.v_offset);
  }
  return true;
}

class Thread {
 public:
  explicit Thread(invoke_process* process) {
    const InvokeCallbacks callbacks = {
        .response = [](void* self, int result, void* header,
                       uint32_t) { static_cast<Thread*>(self)->answered(result, header); },
        .early_response = [](void*, int) { return OMN_SUCCESS; },
        .complete_signal = [](void* self, uint64_t,
                              int result) { return static_cast<Thread*>(self)->answered(result); },
        .update_poll_mem =
            [](void* self, int result, void* header, uint64_t, uint32_t) {
              return static_cast<Thread*>(self)->answered(result, header);
            },
        .context = this};
    ravix_invoke_thread_init(process, context_, callbacks);
  }
  ~Thread() { ravix_invoke_thread_deinit(context_); }

  // Whether the call succeeded.
  bool serve(const Delivery& delivery, ByteView working_copy) {
    delivery_ = delivery;
    result_.reset();
    if (delivery.by_shell)
      ravix_invoke_dispatch(context_, delivery_.header, nullptr, nullptr);
    else
      deliver(Block(working_copy));
    unmap_all(Owner::Driver);
    require(unmap_all(Owner::Call) == 0, "the shell unmaps what it has mapped for a call");
    return context_.last.error == OMN_SUCCESS && result_.value_or(OMN_SUCCESS) == OMN_SUCCESS;
  }

 private:
  void deliver(const Block& copy) {
    if (!place_buffers(delivery_, copy)) return;
    const AreaDescriptor area = {map_shared(0, delivery_.area_size, Owner::Driver),
                                 delivery_.header.page.addr, delivery_.area_size};
    const auto size = static_cast<uint32_t>(copy.size());
    const inv_buf buffer = {copy.data(), size, size, delivery_.static_ranges_allotted,
                            delivery_.static_ranges_used};
    ravix_invoke_dispatch(context_, delivery_.header, &area, &buffer);
    require(result_.has_value(), "every message is answered");
  }

  // The driver reads the trailer back from the shell's copy of the argument area.
  int answered(int result, const void* header = nullptr) {
    require(!result_, "no message is answered twice");
    result_ = result;
    if (header && !delivery_.by_shell) read_all(header, argument_area_size(delivery_.header.sc));
    return OMN_SUCCESS;
  }

  invoke_ctx context_{};
  Delivery delivery_{};
  std::optional<int> result_;
};

bool serve_all(Reader input) {
  const auto settings = input.record<Settings>();
  ravix_set_process_mode({settings.mode & kModesOfACall});
  invoke_process* process = current_invoke_process();
  process->qos_latency = settings.qos_latency;
  process->poll_mode = settings.poll;

  Thread thread(process);
  bool last_succeeded = false;
  while (!input.empty()) {
    const auto delivery = input.record<Delivery>();
    set_shared_contents(input.counted());
    last_succeeded = thread.serve(delivery, input.counted());
  }
  return last_succeeded;
}

bool run(ByteView input) {
  const bool succeeded = serve_all(Reader(input));
  renew_process();
  return succeeded;
}

}  // namespace

// The build sends the dispatcher's call of mod_table_invoke here.
extern "C" int route_call(uint32_t handle, uint32_t sc, remote_arg* args) {
  if (handle > kLastFixedHandle || !may_run(handle, REMOTE_SCALARS_METHOD(sc)))
    return module_invoke(sc, args);
  const int result = real_mod_table_invoke(handle, sc, args);
  if (handle == kRemotectlHandle && result == OMN_SUCCESS) close_opened(sc, args);
  return result;
}

const Target kTarget = {
    .device = [] { return root::DeviceConfig{.cpu_capabilities = kCpuEarlyWakeup}; },
    .seeds = invocation_seeds,
    .run = run};

}  // namespace ravix::fuzz
