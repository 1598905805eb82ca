// Calls into a PD: their arguments, their options and what comes back beside the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <span>
#include <type_traits>

#include "idl/stub.h"
#include "transport/completion.h"
#include "wire/invocation.h"

namespace ravix::apps {

class Connection;

// One argument; its place in the list and the scalars word say of which kind.
//
// A buffer is `size` bytes at `data`. Inside a Buffer they are passed in place, else by copy.
// A handle is `handle`, which an output also receives. Buffer makes the handles that name it.
using Arg = idl::NativeArg;

template <typename T, typename Value = std::remove_cvref_t<T>>
concept PlainValue =
    std::is_trivially_copyable_v<Value> && !std::ranges::range<Value> && !std::is_pointer_v<Value>;

// The bytes of a contiguous range (a Buffer, vector, string, span...) or of one plain value.
template <typename Byte>
struct Bytes : std::span<Byte> {
  using Void = std::conditional_t<std::is_const_v<Byte>, const void, void>;

  Bytes() = default;
  Bytes(Void* data, size_t size) : std::span<Byte>(static_cast<Byte*>(data), size) {}

  template <std::ranges::contiguous_range Range>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): for another Bytes this is a copy too
  Bytes(Range&& range)
      : Bytes(std::ranges::data(range),
              std::ranges::size(range) * sizeof(std::ranges::range_value_t<Range>)) {}

  template <PlainValue T>
  // NOLINTNEXTLINE(bugprone-forwarding-reference-overload): a Bytes is no PlainValue
  Bytes(T&& value) : Bytes(&value, sizeof(value)) {}
};
using Input = Bytes<const std::byte>;
using Output = Bytes<std::byte>;

using transport::Completion;

struct CallReport {
  Completion completion = Completion::Refused;
  ArgumentTrailer trailer{};  // CRCs, statistics and released descriptors; zeros without arguments
};

// Whether a call to a built-in interface failed on its way in, so that it can be made again.
[[nodiscard]] bool never_arrived(int result, const CallReport& report);

// A message that is ready to be sent. The PD trusts none of it, and tests prove that by changing
// it.
struct RawMessage {
  invoke_msg& header;
  std::span<std::byte> area;          // the argument area
  std::span<std::byte> working_copy;  // see WorkingCopyLayout
  std::span<buf_range> ranges;        // these two lie in the working copy
  std::span<RemoteArg64> args;
  uint32_t& area_size;          // as the area's descriptor will give it
  uint32_t& working_copy_size;  // how much of the thread's message buffer is filled
  uint16_t& static_ranges_allotted;
  int16_t& static_ranges_used;
};

struct CallOptions {
  uint32_t thread_group = 0;
  bool no_poll = false;          // do not poll, even if the PD is in poll mode
  CallReport* report = nullptr;  // filled when the call ends
  std::function<void(RawMessage&)> edit;
};

// Something that can be called: a fixed interface or an open module. It is a cheap value that owns
// nothing in the PD. Any thread may call it, and gets a PD thread of its own with its first call.
// Once the PD has gone, calls fail with OMN_ERR_NOPROCESS.
class Endpoint {
 public:
  Endpoint() = default;
  Endpoint(std::shared_ptr<Connection> connection, uint32_t id)
      : connection_(std::move(connection)), id_(id) {}

  [[nodiscard]] uint32_t id() const { return id_; }

  // The same endpoint, whose calls have these options.
  [[nodiscard]] Endpoint with(CallOptions options) const;

  // A method of an interface definition: `module.call(adder::kAdd, 2, 3, &sum)`.
  template <typename... Params>
  int call(idl::Method<Params...> method, std::type_identity_t<Params>... values) const {
    const auto send = [this](uint32_t sc, Arg* args) {
      return invoke(sc, {args, REMOTE_SCALARS_LENGTH(sc)});
    };
    return idl::call<Arg>(send, method, values...);
  }

  // A call with buffers only: `module.call(kAdd, {numbers, count}, {sum})`.
  int call(uint32_t method, std::initializer_list<Input> inputs = {},
           std::initializer_list<Output> outputs = {}) const;

  // Any call. `args` holds as many arguments as `sc` counts, in its order.
  int invoke(uint32_t sc, std::span<Arg> args = {}) const;

 protected:
  std::shared_ptr<Connection> connection_;

 private:
  uint32_t id_ = 0;
  CallOptions options_;
};

// An open module, closed when its owner ends.
class Handle : public Endpoint {
 public:
  using Endpoint::Endpoint;
  Handle(Handle&&) noexcept = default;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle() { close(); }

  // If the request does not get through, the module stays open and this can be called again.
  int close();
};

}  // namespace ravix::apps
