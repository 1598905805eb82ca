// The server's side of an interface: see idl/method.h.
//
// A skeleton answers OMN_ERR_UNSUPPORTED for an unknown method and OMN_ERR_BADPARM for arguments of
// the wrong shape. Sequences are passed in place; strings are copies that the call owns, and
// OMN_ERR_NOMEMORY answers one that cannot be copied. Other outputs start as zeros and reach the
// caller only when the implementation succeeds.
//
// The shape is the stub's layout (idl/stub.h, idl/packer.h) read back: the four counts of the
// scalars word exactly the method's (a list of strings may be followed by spare inputs), each
// primary buffer at least as long as its fields, each string's length non-zero, within its buffer
// and ending on a NUL, and each sequence within its buffer and aligned for its elements.
// zint_listener's next2 (u32 prev_ctx, i32 prev_result, bytes prev_bufs, u32* ctx, u32* handle,
// u32* sc, bytes bufs, u32* bufs_needed), for example, takes
//
//   scalars word     0x04020200: method 4, 2 in, 2 out, no handles
//   primary input    0 prev_ctx, 4 prev_result, 8 length of prev_bufs, 12 room in bufs    16 bytes
//   primary output   0 ctx, 4 handle, 8 sc, 12 bufs_needed                               16 bytes
//
// and the buffers prev_bufs (in) and bufs (out), each at least as long as its word says.
#pragma once

#include "ZAL/module.h"
#include "idl/unpacker.h"
#include "omn_errors.h"

// What the module table reads beside `<name>_skel_invoke`, or beside `<name>_skel_handle_invoke`.
#define RAVIX_SKELETON_SYMBOLS(name) \
  extern "C" const uint32_t name##_skel_invoke_tolc_version = ::ravix::idl::kVersion
#define RAVIX_SESSION_SKELETON_SYMBOLS(name)                                       \
  extern "C" const char name##_skel_handle_invoke_uri[] = RAVIX_SESSION_URI(name); \
  extern "C" const uint32_t name##_skel_handle_invoke_tolc_version = ::ravix::idl::kVersion

namespace ravix::idl {

inline constexpr uint32_t kVersion = ZAL_SKELETON_VERSION;

// A parameter while its call is served. unpack() sets `value`, which the implementation is given;
// answer() follows a success.
template <typename T>
struct InputOnly {
  T value{};
  void answer() {}
};

template <typename T>
struct Incoming : InputOnly<T> {
  void unpack(auto& call) { this->value = call.template scalar<T>(); }
};

template <typename T>
struct Incoming<T*> {
  T result{};
  T* value = &result;
  std::byte* place = nullptr;
  void unpack(auto& call) { place = call.template field<T>(kOutputs); }
  void answer() { memcpy(place, &result, sizeof result); }
};

template <>
struct Incoming<const char*> : InputOnly<const char*> {
  void unpack(auto& call) { value = call.string(call.template scalar<uint32_t>()); }
};

template <typename T>
struct Incoming<std::span<T>> : InputOnly<std::span<T>> {
  void unpack(auto& call) {
    this->value = call.template sequence<T>(call.template scalar<uint32_t>());
  }
};

template <>
struct Incoming<Strings> : InputOnly<Strings> {
  std::array<const char*, kMaxBuffers> strings;
  void unpack(auto& call) {
    const auto element = [&](size_t index, uint32_t size) { strings[index] = call.string(size); };
    value = {strings.data(), call.list(call.template scalar<uint32_t>(), element)};
    // Callers may send spare buffers after the strings, so these must be a method's last input.
    call.ignore_rest(kInputs);
  }
};

template <typename T>
struct Incoming<std::span<const std::span<T>>> : InputOnly<std::span<const std::span<T>>> {
  std::array<std::span<T>, kMaxBuffers> elements;
  void unpack(auto& call) { unpack(call, call.template scalar<uint32_t>()); }
  void unpack(auto& call, uint32_t count) {
    const auto element = [&](size_t index, uint32_t size) {
      elements[index] = call.template sequence<T>(size);
    };
    this->value = {elements.data(), call.list(count, element)};
  }
};

template <typename T>
struct Incoming<Table<T>> : InputOnly<Table<T>> {
  Incoming<Outputs<char>> texts;
  void unpack(auto& call) {
    const auto count = call.template scalar<uint32_t>();
    this->value.rows = call.template sequence<T>(count);
    texts.unpack(call, count);
    this->value.texts = texts.value;
  }
};

template <>
struct Incoming<Handle> : InputOnly<Handle> {
  void unpack(auto& call) { value = {handle_of(call.take(kInputHandles))}; }
};

template <>
struct Incoming<Handle*> {
  Handle result{};
  Handle* value = &result;
  uint64_t* place = nullptr;
  void unpack(auto& call) { place = &handle_of(call.take(kOutputHandles)); }
  void answer() { *place = result.value; }
};

template <typename Function, typename... Params>
struct Handler {
  uint32_t number;
  Function function;

  template <typename Arg>
  int serve(uint32_t sc, Arg* args) const {
    constexpr Footprint kRoom = kFootprintOf<Params...>;
    const bool extended = number >= kExtendedMethod;
    Unpacker call(sc, args, kRoom.primary_in != 0 || extended, kRoom.primary_out != 0);
    if (extended) call.template scalar<uint32_t>();
    return run(call, Incoming<Params>()...);
  }

  int run(auto& call, Incoming<Params>&&... params) const {
    (params.unpack(call), ...);
    if (!call.matched()) return call.refusal();
    const int result = function(params.value...);
    if (result == OMN_SUCCESS) (params.answer(), ...);
    return result;
  }
};

// Has `function` serve a method.
template <typename... Params, typename Function>
constexpr auto on(Method<Params...> method, Function function) {
  return Handler<Function, Params...>{method.number, function};
}

// The same with a first argument of the server's own: a session handle, or a member's object.
template <typename... Params, typename Function, typename First>
constexpr auto on(Method<Params...> method, Function function, First first) {
  return on(method, [function, first](Params... params) {
    if constexpr (std::is_member_function_pointer_v<Function>)
      return (first->*function)(params...);
    else
      return function(first, params...);
  });
}

// Implementations for methods that only have a shape.
inline constexpr auto succeed = [](auto...) { return OMN_SUCCESS; };
inline constexpr auto unsupported = [](auto...) { return OMN_ERR_UNSUPPORTED; };

template <typename Arg>
uint32_t method_number(uint32_t sc, Arg* args) {
  constexpr uint32_t kNoMethod = UINT32_MAX;
  if (REMOTE_SCALARS_METHOD(sc) != kExtendedMethod) return REMOTE_SCALARS_METHOD(sc);
  const auto number = Unpacker(sc, args, true, false).template scalar<uint32_t>();
  return number >= kExtendedMethod ? number : kNoMethod;
}

// Serves one invocation with the handler of its method.
template <typename Arg, typename... Handlers>
int dispatch(uint32_t sc, Arg* args, const Handlers&... handlers) {
  const uint32_t number = method_number(sc, args);
  int result = OMN_ERR_UNSUPPORTED;
  static_cast<void>(
      (... || (handlers.number == number && (result = handlers.serve(sc, args), true))));
  return result;
}

// Serves a plain skeleton's form with sessions, where a session holds nothing and its handle is 0.
inline int dispatch_in_session(uint32_t sc, remote_arg* args, skel_invoke_fn plain) {
  if (REMOTE_SCALARS_METHOD(sc) < kFirstSessionMethod)
    return dispatch(sc, args, on(kOpen, succeed), on(kClose, succeed));
  return plain(sc - REMOTE_SCALARS_MAKE(kFirstSessionMethod, 0, 0), args);
}

}  // namespace ravix::idl
