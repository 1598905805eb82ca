// The names of a client's marshalling routines, derived from its interface's definition.
//
// Methods of one interface that are marshalled alike (the same fields in the primary buffers, the
// extended method number counting as one, and the same buffers) share one marshalling routine.
// The routines are named in the order of the first method of each: "_stub_method",
// "_stub_method_1", ... A stub gives its routine's name in the log line of a failure.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

#include "idl/argument.h"
#include "idl/method.h"

namespace ravix::idl {

// A parameter's shape: its kind, and the size and alignment of its fields.
enum class Kind : uint32_t {
  kIn = 1,
  kOut,
  kText,
  kInputs,
  kOutputs,
  kTexts,
  kInputLists,
  kOutputLists,
  kTable,
  kInputHandle,
  kOutputHandle,
};

constexpr uint32_t shape(Kind kind, size_t size = 0, size_t alignment = 0) {
  return static_cast<uint32_t>(kind) << 24 | static_cast<uint32_t>(size) << 8 |
         static_cast<uint32_t>(alignment);
}

template <typename T>
inline constexpr uint32_t kShape = shape(Kind::kIn, sizeof(T), kAlignment<T>);
template <typename T>
inline constexpr uint32_t kShape<T*> = shape(Kind::kOut, sizeof(T), kAlignment<T>);
template <>
inline constexpr uint32_t kShape<const char*> = shape(Kind::kText);
template <typename T>
inline constexpr uint32_t kShape<std::span<T>> = shape(kDirection<T> == kInputs ? Kind::kInputs
                                                                                : Kind::kOutputs,
                                                       sizeof(T), alignof(T));
template <>
inline constexpr uint32_t kShape<Strings> = shape(Kind::kTexts);
template <typename T>
inline constexpr uint32_t kShape<std::span<const std::span<T>>> =
    shape(kDirection<T> == kInputs ? Kind::kInputLists : Kind::kOutputLists, sizeof(T), alignof(T));
template <typename T>
inline constexpr uint32_t kShape<Table<T>> = shape(Kind::kTable, sizeof(T), alignof(T));
template <>
inline constexpr uint32_t kShape<Handle> = shape(Kind::kInputHandle);
template <>
inline constexpr uint32_t kShape<Handle*> = shape(Kind::kOutputHandle);

// What a method's marshalling depends on: the shapes of its parameters, in order.
struct Form {
  static constexpr size_t kMostShapes = 16;
  std::array<uint32_t, kMostShapes> shapes{};
  size_t count = 0;
  constexpr bool operator==(const Form&) const = default;
};

template <typename... Params>
constexpr Form form_of(Method<Params...> method) {
  static_assert(sizeof...(Params) < Form::kMostShapes);
  Form form;
  if (method.number >= kExtendedMethod) form.shapes[form.count++] = kShape<uint32_t>;
  ((form.shapes[form.count++] = kShape<Params>), ...);
  return form;
}

struct RoutineName {
  std::array<char, 24> text{};
};

constexpr RoutineName routine_name(size_t routine) {
  RoutineName name;
  char* end = std::ranges::copy(std::string_view("_stub_method"), name.text.begin()).out;
  if (routine == 0) return name;
  *end++ = '_';
  std::array<char, 8> digits{};
  size_t count = 0;
  for (; routine != 0; routine /= 10) digits[count++] = static_cast<char>('0' + routine % 10);
  while (count > 0) *end++ = digits[--count];
  return name;
}

// Never defined, so that a list out of the order of the methods' numbers does not compile.
void methods_out_of_order();

// The name of each method's routine, by the method's number. `methods` are all of one interface's,
// in the order of their numbers.
template <typename... Methods>
consteval std::array<RoutineName, sizeof...(Methods)> routine_names(
    const std::tuple<Methods...>& methods) {
  constexpr size_t kCount = sizeof...(Methods);
  const auto forms = std::apply(
      [](const auto&... each) { return std::array<Form, kCount>{form_of(each)...}; }, methods);
  const auto numbers = std::apply(
      [](const auto&... each) { return std::array<uint32_t, kCount>{each.number...}; }, methods);
  std::array<size_t, kCount> routine_of{};
  std::array<RoutineName, kCount> names{};
  size_t routines = 0;
  for (size_t method = 0; method < kCount; ++method) {
    if (numbers[method] != method) methods_out_of_order();
    size_t first = 0;
    while (forms[first] != forms[method]) ++first;
    routine_of[method] = first == method ? routines++ : routine_of[first];
    names[method] = routine_name(routine_of[method]);
  }
  return names;
}

}  // namespace ravix::idl
