// The interface definition language. A method is its number and its C++ parameter types; both
// processors derive their stubs (idl/stub.h) and skeletons (idl/skeleton.h) from that.
//
//   namespace scale {  // the definition, shared
//   inline constexpr idl::Method<int32_t, std::span<const int32_t>, int64_t*> kSum{0};
//   }
//
//   int sum(int32_t factor, std::span<const int32_t> values, int64_t* total);  // the server
//   int scale_skel_invoke(uint32_t sc, remote_arg* args) {
//     return idl::dispatch(sc, args, idl::on(scale::kSum, sum));
//   }
//
//   idl::call<idl::NativeArg>(invoke, scale::kSum, 3, values, &total);  // the client
//
// parameter type            is                 primary input  primary output  buffers
// T                         number or record   the value
// T*                        output of T                       the value
// const char*               string             size with NUL                  one input
// std::span<const T>        input sequence     count                          one input
// std::span<T>              output sequence    capacity                       one output
// Strings, Inputs<T>        lists of those     count                          sizes, n inputs
// Outputs<T>                                   count                          sizes, n outputs
// Table<T>                  see below          count                          sizes, 1 + n outputs
// Handle, Handle*           a handle argument, input or output
//
// The primary buffers come first in their direction and exist only when they hold something. Their
// fields follow in declaration order, each at its natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

// The canonical URI of an interface with sessions, as a string literal.
#define RAVIX_SESSION_URI(name) \
  "file:///lib" #name "_skel.so?" #name "_skel_handle_invoke&_modver=1.0"

namespace ravix::idl {

template <typename... Params>
struct Method {
  uint32_t number;
};

// From this number on, the scalars word says 31 and the primary input starts with the real number.
inline constexpr uint32_t kExtendedMethod = 31;

// The most buffers of one direction that a scalars word can count, and so the longest list.
inline constexpr size_t kMaxBuffers = 255;

struct Handle {
  uint64_t value;
};

using Strings = std::span<const char* const>;
template <typename T>
using Inputs = std::span<const std::span<const T>>;
template <typename T>
using Outputs = std::span<const std::span<T>>;

// An output sequence of records that end in a text: as many texts as rows.
template <typename T>
struct Table {
  std::span<T> rows;
  Outputs<char> texts;
};

// An interface with sessions starts with these two methods.
inline constexpr Method<const char*, Handle*> kOpen{0};
inline constexpr Method<Handle> kClose{1};
inline constexpr uint32_t kFirstSessionMethod = 2;

// A method of a plain interface, as the form of that interface with sessions numbers it.
template <typename... Params>
constexpr Method<Params...> in_session(Method<Params...> method) {
  return {method.number + kFirstSessionMethod};
}

// Where a field may stand in a primary buffer. A 64-bit number needs 8 on every processor.
template <typename T>  // NOLINTNEXTLINE(misc-redundant-expression): they differ on 32 bits
inline constexpr size_t kAlignment = std::is_scalar_v<T> ? sizeof(T) : alignof(T);
inline constexpr size_t kMaxAlignment = 8;

constexpr size_t aligned(size_t offset, size_t alignment) {
  return (offset + alignment - 1) & ~(alignment - 1);
}

// The most room that parameters can take: bytes of each primary buffer, and further arguments.
struct Footprint {
  size_t primary_in = 0;
  size_t primary_out = 0;
  size_t args = 0;

  constexpr Footprint operator+(const Footprint& other) const {
    return {primary_in + other.primary_in, primary_out + other.primary_out, args + other.args};
  }
};

inline constexpr Footprint kOneBuffer{.primary_in = kMaxAlignment, .args = 1};
inline constexpr Footprint kManyBuffers{.primary_in = kMaxAlignment, .args = 2 + kMaxBuffers};

template <typename T>
inline constexpr Footprint kFootprint{.primary_in = aligned(sizeof(T), kMaxAlignment)};
template <typename T>
inline constexpr Footprint kFootprint<T*>{.primary_out = aligned(sizeof(T), kMaxAlignment)};
template <>
inline constexpr Footprint kFootprint<const char*> = kOneBuffer;
template <typename T>
inline constexpr Footprint kFootprint<std::span<T>> = kOneBuffer;
template <>
inline constexpr Footprint kFootprint<Strings> = kManyBuffers;
template <typename T>
inline constexpr Footprint kFootprint<std::span<const std::span<T>>> = kManyBuffers;
template <typename T>
inline constexpr Footprint kFootprint<Table<T>> = kManyBuffers;
template <>
inline constexpr Footprint kFootprint<Handle>{.args = 1};
template <>
inline constexpr Footprint kFootprint<Handle*>{.args = 1};

template <typename... Params>
inline constexpr Footprint kFootprintOf = (Footprint{} + ... + kFootprint<Params>);

}  // namespace ravix::idl
