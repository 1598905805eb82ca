// Messages as the application writes them, for calls that the interfaces' own stubs have packed.
#include "base/arithmetic.h"
#include "idl/stub.h"
#include "input.h"
#include "interfaces/remotectl.h"
#include "interfaces/zint_current_process.h"
#include "interfaces/zint_listener.h"
#include "interfaces/zint_perf.h"
#include "interfaces/zint_process_group.h"
#include "message.h"
#include "wire/handles.h"
#include "wire/iova.h"
#include "wire/process_attributes.h"

namespace ravix::fuzz {
namespace {

using idl::NativeArg;

constexpr uint64_t kCallerBase = 0x7000'0000;  // where the application sees shared memory
constexpr uint8_t kStreamId = 1;
constexpr PageEntry kStaticMap = {make_iova(8 * kPageSize, kStreamId), 4 * kPageSize};
// range_of arrives at this same address for a buffer in the static map, because page_of then
// returns the map's physical address.
constexpr uint64_t kStaticMapCaller = kCallerBase + iova_physical(kStaticMap.addr);
constexpr int kFd = 3;

// Where a call's buffers lie.
enum class Placing { OwnPages, OnePage, StaticMap };

// Builds one input of the target. The constructor writes the Settings, each call appends a
// complete message, and the conversion to Bytes yields the result, so calls are replayed in the
// order in which they were chained.
class Composer {
 public:
  Composer(Settings settings, bool by_shell) : by_shell_(by_shell) { input_.record(settings); }

  // type_identity_t leaves the method alone to fix the parameter types, so that plain values such
  // as 0 or {} convert to them.
  template <typename... Params>
  Composer& call(uint32_t handle, idl::Method<Params...> method,
                 std::type_identity_t<Params>... values) {
    // Takes the place of the transport: the stub packs the arguments and hands them over here,
    // where they are written down as a message instead of being sent.
    const auto add = [&](uint32_t sc, NativeArg* args) {
      return add_message(handle, sc, {args, REMOTE_SCALARS_LENGTH(sc)}), OMN_SUCCESS;
    };
    idl::call<NativeArg>(add, method, values...);
    return *this;
  }

  // Affects only the calls chained after it; messages already written keep their placing.
  Composer& placing(Placing placing) { return placing_ = placing, *this; }
  operator Bytes() const { return input_; }

 private:
  // Page 0 holds the argument area, so buffers start at page 1. With OwnPages, index 2 gets page
  // 3; with OnePage, every index gets page 1.
  [[nodiscard]] uint64_t page_of(uint32_t index) const {
    if (placing_ == Placing::StaticMap) return iova_physical(kStaticMap.addr);
    return (placing_ == Placing::OwnPages ? 1 + index : 1) * kPageSize;
  }

  // Describes one buffer to the driver. With OnePage and three buffers, index 0 is Mapped and
  // indexes 1 and 2 are Inside. The Mapped one must come first, since place_buffers resolves an
  // Inside range against the latest mapping.
  [[nodiscard]] buf_range range_of(uint32_t sc, uint32_t index) const {
    const bool in_map = placing_ == Placing::StaticMap;
    const bool maps = placing_ == Placing::OwnPages || index == 0;
    const uint64_t start = kCallerBase + page_of(index);
    // Input buffers come first in the argument order, so everything from the input count on is an
    // output.
    const uint8_t output = index >= REMOTE_SCALARS_INBUFS(sc) ? kRangeHasOutput : 0;
    return {.type = in_map ? RangeType::InStaticMap
                    : maps ? RangeType::Mapped
                           : RangeType::Inside,
            .start_vaddr = start,
            .end_vaddr = start + kPageSize,
            .map_end = start + kPageSize,
            .remote_va = in_map ? kStaticMapCaller : 0,
            .argument = index,
            .order = index,
            .pgidx = index,
            .num = 1,
            .flags = static_cast<uint8_t>(kRangeIsBuffer | output),
            .static_map = in_map};
  }

  // The argument area is at the start of a page, and the buffers follow it.
  [[nodiscard]] Bytes page_contents(uint32_t sc, std::span<const NativeArg> args) const {
    // The area is reserved as zeros and filled in last, because the descriptors hold buffer
    // offsets that are known only once the buffers have been appended.
    Bytes page(argument_area_size(sc));
    Writer described, list, pages;
    for (int32_t index = 0; const NativeArg& arg : args) {
      const bool is_buffer = index < static_cast<int32_t>(REMOTE_SCALARS_BUFFERS(sc));
      // Must come before the descriptor is written, which takes the page's size as the buffer's
      // offset. A page of 45 bytes grows to 48, and the buffer starts there.
      page.resize(align_up(page.size(), sizeof(uint64_t)));
      // The offset is the same whichever page the buffer is placed in, as a message carries just
      // one page of contents. A handle has no bytes in the page and is described by its number.
      described.record(is_buffer ? RemoteArg64{kCallerBase + page_of(index) + page.size(), arg.size}
                                 : RemoteArg64{arg.handle, kPageSize});
      // One page entry for each argument, found at the argument's own index, which is also what
      // range_of gives as pgidx.
      list.record(BufferListEntry{1, index});
      // The increment sits at the last use of index; is_buffer below was settled before it.
      pages.record(PageEntry{make_iova(page_of(index++), kStreamId), kPageSize});
      const auto* bytes = static_cast<const uint8_t*>(arg.data);
      if (is_buffer) page.insert(page.end(), bytes, bytes + arg.size);
    }
    // The descriptors, the buffer list and the page entries lie back to back in this order.
    // Together they must fit the reserved area, or the copy would run into the buffers.
    std::ranges::copy(Bytes(described.bytes(Bytes(list)).bytes(Bytes(pages))), page.begin());
    return page;
  }

  void add_message(uint32_t handle, uint32_t sc, std::span<const NativeArg> args) {
    const Bytes page = page_contents(sc, args);
    // One extra range for the static map itself, or none. The count also goes into the layout and
    // into both static range fields of the delivery, which have to agree.
    const uint16_t static_ranges = placing_ == Placing::StaticMap;
    Writer copy;
    // Zeros up to where the ranges start; place_buffers fills in the arguments there later.
    copy.bytes(Bytes(WorkingCopyLayout(sc, static_ranges).ranges));
    if (static_ranges != 0) {
      // Precedes the ranges of the buffers, in the slot that the layout sets aside for it, and
      // belongs to no argument.
      copy.record(buf_range{.type = RangeType::StaticMap,
                            .remote_va = kStaticMapCaller,
                            .argument = kNoArgument,
                            .static_map = kRangeInStaticMap});
    }
    for (uint32_t index = 0; index < REMOTE_SCALARS_BUFFERS(sc); ++index)
      copy.record(range_of(sc, index));
    // The copy ends with the argument area up to its trailer; the driver's page list is read from
    // this part.
    copy.bytes(ByteView(page).first(trailer_offset(sc)));

    const uint16_t size = argument_area_size(sc);
    const Delivery delivery = {.header = {.is_64bit = 1,
                                          .handle = handle,
                                          .sc = sc,
                                          .page = {make_iova(0, kStreamId), size}},
                               .area_size = size,
                               .static_ranges_allotted = static_ranges,
                               .static_ranges_used = static_cast<int16_t>(static_ranges),
                               .by_shell = by_shell_};
    // The order in which serve_all reads a message. A call by the shell still gets an empty
    // working copy, since its length is read in any case.
    input_.record(delivery).counted(page).counted(by_shell_ ? Bytes() : Bytes(copy));
  }

  Writer input_;
  bool by_shell_;
  Placing placing_ = Placing::OwnPages;
};

// Adds five seeds: one for each placing of the buffers, and one for each of two ways to map a file
// whose handle is then passed on.
void add_module_calls(std::vector<Bytes>& seeds, Settings settings, bool by_shell) {
  using namespace zint_process_group;
  // These two methods exist only here. module_invoke goes by the counts in sc and ignores the
  // method number.
  constexpr idl::Method<uint32_t, std::span<const char>, std::span<char>, uint32_t*> kBuffers{2};
  constexpr idl::Method<uint32_t, idl::Handle, idl::Handle*> kHandles{3};
  char text[40] = "some bytes";
  uint32_t word = 0;
  uint64_t address = 0;
  idl::Handle handle{};
  const auto pages = std::as_bytes(std::span(&kStaticMap, 1));

  for (const Placing placing : {Placing::OwnPages, Placing::OnePage, Placing::StaticMap}) {
    Composer seed(settings, by_shell);
    // The static map has to be made by an earlier message of the same input before buffers can lie
    // in it. This message itself still uses OwnPages, as placing is called after it.
    if (placing == Placing::StaticMap)
      seed.call(kProcessGroupHandle, kMmap64, 0, RAVIX_MAP_STATIC, kStaticMapCaller, pages,
                &address);
    seeds.push_back(seed.placing(placing).call(kModuleHandle, kBuffers, 1, text, text, &word));
  }
  // The first message maps kFd, so that the second can pass it to the module as a handle.
  for (const MapKind kind : {RAVIX_MAP_FD, RAVIX_MAP_FD_DELAYED}) {
    seeds.push_back(Composer(settings, by_shell)
                        .call(kProcessGroupHandle, kMemMap, 0, kFd, 0, kind, 0, pages, {}, &address)
                        .call(kModuleHandle, kHandles, 1, {kFd}, &handle));
  }
}

void add_built_in_calls(std::vector<Bytes>& seeds) {
  using namespace zint_process_group;
  const auto fresh = [] { return Composer({}, false); };
  char text[64] = {};
  uint8_t stream[16] = {};
  uint32_t word = 0;
  int32_t code = 0;
  uint64_t wide[2] = {};
  const char* const filters[] = {"rtld", "open.cpp"};
  const auto pages = std::as_bytes(std::span(&kStaticMap, 1));

  // Each mapping is followed by its removal, which names the descriptor only for the kind that was
  // made from one.
  for (const MapKind kind : {RAVIX_MAP_FD_NOMAP, RAVIX_MAP_ADD_PAGES, RAVIX_MAP_HEAP}) {
    seeds.push_back(fresh()
                        .call(kProcessGroupHandle, kMemMap, 0, kFd, 0, kind, 0, pages, {}, wide)
                        .call(kProcessGroupHandle, kMemUnmap, 0,
                              kind == RAVIX_MAP_FD_NOMAP ? kFd : kNoFd, kStaticMap.addr,
                              kStaticMap.size));
  }
  for (const char* uri :
       {"zint_ps", "file:///libx_skel.so?x_skel_handle_invoke&_modver=1.0&_idlver=1.2.3"})
    seeds.push_back(fresh().call(kRemotectlHandle, remotectl::kOpen, uri, &word, text, &code));
  seeds.push_back(fresh()
                      .call(kPerfHandle, zint_perf::kGetUsecs, wide)
                      .call(kPerfHandle, zint_perf::kGetKeys, text, &word, &word));
  seeds.push_back(fresh()
                      .call(kListenerHandle, zint_listener::kGetInBufs2, 1, 0, stream, &word)
                      .call(kListenerHandle, zint_listener::kInit2));
  // One of the few methods of this handle that may_run lets through to the real interface.
  seeds.push_back(fresh().call(kCurrentProcess1Handle,
                               idl::in_session(zint_current_process::kSetLoggingParams2), 0,
                               filters));
}

}  // namespace

std::vector<Bytes> invocation_seeds() {
  constexpr uint32_t kAllReports = kModeBufferCrcs | kModeCallStatistics | kModeRegionLog;
  std::vector<Bytes> seeds;
  // Two senders with two settings and five seeds each make 20; the built-in calls below add 8,
  // sent through the driver only and with default settings.
  for (const bool by_shell : {false, true}) {
    add_module_calls(seeds, {.poll = 1}, by_shell);
    add_module_calls(seeds, {.mode = kAllReports, .qos_latency = 100}, by_shell);
  }
  add_built_in_calls(seeds);
  return seeds;
}

}  // namespace ravix::fuzz
