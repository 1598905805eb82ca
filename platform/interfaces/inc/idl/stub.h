// The client's side of an interface: see idl/method.h.
//
// A stub allocates nothing. Strings and sequences are passed in place; other outputs are written
// only after a success, and may lie at any address.
//
// The argument array holds the input buffers (the primary input first, then one per input string
// or sequence), the output buffers (the primary output first, then one per output sequence), and
// then the handles; the scalars word is the method number and those four counts. The primary
// buffers' layout is in idl/packer.h. apps_remotectl's open (name, u32* handle, text error,
// i32* error code), for example, with the name "svc" and 255 bytes for the text:
//
//   inputs    {4, 255}, "svc\0"         scalars word 0x00020200: method 0, 2 in, 2 out
//   outputs   {handle, error code}, the 255 bytes of text
//
// From method 31 on, the word says 31 and the primary input starts with the real number: apps_std's
// stat (31) of "a" sends 0x1f020100 with the primary input {31, 2}.
#pragma once

#include "idl/packer.h"

namespace ravix::idl {

// A parameter while its call is made. pack() adds it to the call; collect() follows a success.
struct NothingToCollect {
  void collect(auto&, const auto&) {}
};

template <typename T>
struct Outgoing : NothingToCollect {
  void pack(auto& call, const T& value) { call.scalar(value); }
};

template <typename T>
struct Outgoing<T*> {
  const std::byte* place;
  void pack(auto& call, T* result) {
    call.require(result != nullptr);
    place = call.template field<T>(kOutputs);
  }
  void collect(auto&, void* result) { memcpy(result, place, sizeof(T)); }
};

template <>
struct Outgoing<const char*> : NothingToCollect {
  void pack(auto& call, const char* text) { call.scalar(call.string(text)); }
};

template <typename T>
struct Outgoing<std::span<T>> : NothingToCollect {
  void pack(auto& call, std::span<T> elements) { call.scalar(call.sequence(elements)); }
};

template <>
struct Outgoing<Strings> : NothingToCollect {
  std::array<uint32_t, kMaxBuffers> sizes;
  void pack(auto& call, Strings strings) {
    call.list(strings.size(), sizes, [&](size_t index) { return call.string(strings[index]); });
  }
};

template <typename T>
struct Outgoing<std::span<const std::span<T>>> : NothingToCollect {
  std::array<uint32_t, kMaxBuffers> sizes;
  void pack(auto& call, std::span<const std::span<T>> list) {
    call.list(list.size(), sizes, [&](size_t index) { return call.sequence(list[index]); });
  }
};

template <typename T>
struct Outgoing<Table<T>> : NothingToCollect {
  Outgoing<Outputs<char>> texts;
  void pack(auto& call, const Table<T>& table) {
    call.require(call.sequence(table.rows) == table.texts.size());
    texts.pack(call, table.texts);
  }
};

template <>
struct Outgoing<Handle> : NothingToCollect {
  void pack(auto& call, Handle handle) { call.handle(kInputHandles, handle.value); }
};

template <>
struct Outgoing<Handle*> {
  size_t index;
  void pack(auto& call, Handle* result) {
    call.require(result != nullptr);
    index = call.handle(kOutputHandles, 0);
  }
  void collect(auto& call, Handle* result) {
    *result = {handle_of(call.at(kOutputHandles, index))};
  }
};

// Calls a method through `invoke(uint32_t sc, Arg* args)`, and returns what that returns. Without a
// call it gives OMN_ERR_UNSUPPORTED for more buffers than an invocation can carry, and
// OMN_ERR_BADPARM for a null string or output.
template <typename Arg, typename Invoke, typename... Params>
int call(Invoke&& invoke, Method<Params...> method, std::type_identity_t<Params>... values) {
  // Beyond the parameters: the extended method number, and the two primary buffers.
  constexpr Footprint kRoom = kFootprintOf<Params...> + Footprint{kMaxAlignment, 1, 2};
  alignas(kMaxAlignment) std::byte primary_in[kRoom.primary_in]{};
  alignas(kMaxAlignment) std::byte primary_out[kRoom.primary_out]{};
  Arg args[kRoom.args];
  Packer packer(args, primary_in, primary_out);
  if (method.number >= kExtendedMethod) packer.scalar(method.number);

  return [&](Outgoing<Params>&&... params) {
    (params.pack(packer, values), ...);
    int result = packer.finish();
    if (result == OMN_SUCCESS) result = invoke(packer.scalars(method.number), args);
    if (result == OMN_SUCCESS) (params.collect(packer, values), ...);
    return result;
  }(Outgoing<Params>()...);
}

}  // namespace ravix::idl
