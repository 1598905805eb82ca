// Stubs and skeletons are each held against literal words and bytes, never only against each other.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "idl/routines.h"
#include "idl/skeleton.h"
#include "idl/stub.h"
#include "interfaces/apps_mem.h"
#include "interfaces/apps_remotectl.h"
#include "interfaces/apps_std.h"

namespace ravix::idl {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

constexpr Method<uint16_t, uint64_t, const char*, uint32_t*, std::span<uint64_t>, uint16_t*> kMixed{
    3};
constexpr Method<uint16_t, Strings> kStrings{4};
constexpr Method<Table<uint32_t>> kTable{5};
constexpr Method<> kEmpty{6};
constexpr Method<uint32_t> kExtended{33};
constexpr Method<const char*> kText{7};

std::string text_of(const NativeArg& arg) {
  return {static_cast<const char*>(arg.data), static_cast<size_t>(arg.size)};
}

// What a stub sends: the scalars word, the inputs' bytes and the outputs' sizes.
struct Sent {
  int operator()(uint32_t scalars, NativeArg* args) {
    sc = scalars;
    for (uint32_t n = REMOTE_SCALARS_INBUFS(sc); n > 0; --n) inputs.push_back(text_of(*args++));
    for (uint32_t n = REMOTE_SCALARS_OUTBUFS(sc); n > 0; --n) {
      const std::span bytes = buffer_of(*args++);
      for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = std::byte(at + 1);
      outputs.push_back(bytes.size());
    }
    return result;
  }

  int result = OMN_SUCCESS;
  uint32_t sc = 0;
  std::vector<std::string> inputs;
  std::vector<size_t> outputs;
};

TEST(Stub, AlignsFieldsAndWritesOutputsOnlyOnSuccess) {
  uint32_t word = 9;
  uint16_t half = 9;
  uint64_t wide[2];
  Sent failing{.result = 5};
  EXPECT_EQ(call<NativeArg>(failing, kMixed, 1, 2, "", &word, wide, &half), 5);
  EXPECT_EQ(word, 9u);

  Sent sent;
  ASSERT_EQ(call<NativeArg>(sent, kMixed, 0x0201, 0x0a09, "ab", &word, wide, &half), 0);
  EXPECT_EQ(sent.sc, 0x03020200u);
  EXPECT_THAT(sent.inputs,
              ElementsAre("\1\2\0\0\0\0\0\0\11\12\0\0\0\0\0\0\3\0\0\0\2\0\0\0"s, "ab\0"s));
  EXPECT_THAT(sent.outputs, ElementsAre(8, 16));
  EXPECT_EQ(word, 0x04030201u);
  EXPECT_EQ(half, 0x0605);
}

TEST(Stub, SendsListsAndExtendedNumbers) {
  Sent strings;
  const char* const filters[] = {"a", "bc"};
  ASSERT_EQ(call<NativeArg>(strings, kStrings, 7, filters), 0);
  EXPECT_EQ(strings.sc, 0x04040000u);
  EXPECT_THAT(strings.inputs,
              ElementsAre("\7\0\0\0\2\0\0\0"s, "\2\0\0\0\3\0\0\0"s, "a\0"s, "bc\0"s));

  Sent table;
  uint32_t rows[1];
  char name[5];
  const std::span<char> names[] = {name};
  ASSERT_EQ(call<NativeArg>(table, kTable, {rows, names}), 0);
  EXPECT_EQ(table.sc, 0x05020200u);
  EXPECT_THAT(table.inputs, ElementsAre("\1\0\0\0"s, "\5\0\0\0"s));
  EXPECT_THAT(table.outputs, ElementsAre(4, 5));

  Sent extended;
  ASSERT_EQ(call<NativeArg>(extended, kExtended, 2), 0);
  EXPECT_EQ(extended.sc, 0x1f010000u);
  EXPECT_THAT(extended.inputs, ElementsAre("\41\0\0\0\2\0\0\0"s));
}

// The names in a failure's log line, method by method.
std::string joined(std::span<const RoutineName> names) {
  std::string all;
  for (const RoutineName& name : names) all += " "s + name.text.data();
  return all;
}

TEST(Stub, MethodsMarshalledAlikeShareTheNameOfTheFirstsRoutine) {
  EXPECT_EQ(joined(routine_names(apps_remotectl::kMethods)), " _stub_method _stub_method_1");
  EXPECT_EQ(joined(routine_names(apps_mem::kMethods)),
            " _stub_method _stub_method_1 _stub_method_2 _stub_method_3 _stub_method_4"
            " _stub_method_5 _stub_method_6 _stub_method_1");
  // Of 31 to 36, the method's number counts as a field: 32 is marshalled as 9, 35 as none before.
  EXPECT_EQ(joined(routine_names(apps_std::kMethods)),
            " _stub_method _stub_method_1 _stub_method_2 _stub_method_2 _stub_method_3"
            " _stub_method_4 _stub_method_5 _stub_method_6 _stub_method_7 _stub_method_8"
            " _stub_method_9 _stub_method_2 _stub_method_7 _stub_method_7 _stub_method_2"
            " _stub_method_10 _stub_method_11 _stub_method_12 _stub_method_10 _stub_method_13"
            " _stub_method_5 _stub_method_14 _stub_method_15 _stub_method_2 _stub_method_10"
            " _stub_method_7 _stub_method_16 _stub_method_17 _stub_method_18 _stub_method_19"
            " _stub_method_10 _stub_method_20 _stub_method_8 _stub_method_21 _stub_method_22"
            " _stub_method_23 _stub_method_24");
}

TEST(Stub, RefusesMoreBuffersThanTheScalarsWordCounts) {
  for (const auto& [count, result] :
       {std::pair{253, 0}, {254, OMN_ERR_UNSUPPORTED}, {256, OMN_ERR_UNSUPPORTED}}) {
    Sent sent;
    EXPECT_EQ(call<NativeArg>(sent, kStrings, 0, std::vector<const char*>(count, "")), result);
    EXPECT_EQ(sent.sc, result ? 0 : 0x04ff0000u);
  }
}

class Skeleton : public testing::Test {
 protected:
  using Buffers = std::vector<std::string>;

  // Each buffer is a heap block of its exact size, so that a sanitizer sees any stray access.
  int serve(uint32_t sc, Buffers& buffers, size_t misalignment = 0) {
    std::vector<std::vector<char>> blocks;
    std::vector<NativeArg> args(REMOTE_SCALARS_LENGTH(sc));
    for (size_t index = 0; index < buffers.size(); ++index) {
      const std::string padded = std::string(misalignment, 0) + buffers[index];
      blocks.emplace_back(padded.begin(), padded.end());
      args.at(index) = {blocks.back().data() + misalignment, buffers[index].size()};
    }
    const auto note = [&](auto...) { return ++calls_, result_; };
    const int result =
        dispatch(sc, args.data(), on(kMixed, &Skeleton::mixed, this), on(kStrings, note),
                 on(kTable, note), on(kEmpty, note), on(kExtended, note));
    for (size_t index = 0; index < buffers.size(); ++index) buffers[index] = text_of(args[index]);
    return result;
  }

  int mixed(uint16_t half, uint64_t wide, const char* text, uint32_t* sum, std::span<uint64_t>,
            uint16_t* length) {
    ++calls_;
    *sum += half + wide;
    *length += strlen(text);
    return result_;
  }

  static std::string words(std::initializer_list<uint32_t> values) {
    return {reinterpret_cast<const char*>(values.begin()), values.size() * 4};
  }

  int calls_ = 0;
  int result_ = OMN_SUCCESS;
};

TEST_F(Skeleton, ReadsPrimaryBuffersAtAnyAddressAndAnswersOnlyASuccess) {
  Buffers buffers = {words({0xffff0001, 0xff, 2, 0, 3, 0}), "ab\0"s, "xxxxxxx", ""};
  result_ = 5;
  EXPECT_EQ(serve(0x03020200, buffers, 1), 5);
  EXPECT_EQ(buffers[2], "xxxxxxx");
  result_ = OMN_SUCCESS;
  EXPECT_EQ(serve(0x03020200, buffers, 1), 0);
  EXPECT_EQ(buffers[2], "\3\0\0\0\2\0x"s);
}

TEST_F(Skeleton, RunsOnlyForTheExactShape) {
  constexpr int kBad = OMN_ERR_BADPARM;
  constexpr int kUnknown = OMN_ERR_UNSUPPORTED;
  const auto mixed_call = [](uint32_t text_size, uint32_t capacity, size_t primary_out = 6) {
    return Buffers{words({0, 0, 0, 0, text_size, capacity}), "ab\0"s, std::string(primary_out, 0),
                   std::string(15, 0)};
  };
  const struct {
    const char* what;
    uint32_t sc;
    Buffers buffers;
    int result;
    size_t misalignment = 0;
  } cases[] = {
      {"good", 0x03020200, mixed_call(3, 1), 0},
      {"no arguments at all", 0x03000000, {}, kBad},
      {"a spare handle", 0x03020210, mixed_call(3, 1), kBad},
      {"an output sent as an input", 0x03030100, mixed_call(3, 1), kBad},
      {"short primary output", 0x03020200, mixed_call(3, 1, 5), kBad},
      {"string of no size", 0x03020200, mixed_call(0, 1), kBad},
      {"string without its NUL", 0x03020200, mixed_call(2, 1), kBad},
      {"string beyond its buffer", 0x03020200, mixed_call(4, 1), kBad},
      {"sequence beyond its buffer", 0x03020200, mixed_call(3, 2), kBad},
      {"sequence whose size wraps", 0x03020200, mixed_call(3, 0x20000000), kBad},
      {"sequence out of line", 0x03020200, mixed_call(3, 1), kBad, 4},
      {"strings", 0x04030000, {words({0, 1}), words({2}), "a\0"s}, 0},
      {"strings and a spare buffer", 0x04030000, {words({0, 0}), "", "spare"}, 0},
      {"too few sizes", 0x04040000, {words({0, 2}), words({1}), "\0"s, "\0"s}, kBad},
      {"too few strings", 0x04030000, {words({0, 2}), words({1, 1}), "\0"s}, kBad},
      {"an endless list", 0x04020000, {words({0, 0x40000000}), ""}, kBad},
      {"table", 0x05020200, {words({1}), words({1}), "rows", "n"}, 0},
      {"table without its texts", 0x05020100, {words({1}), words({1}), "rows"}, kBad},
      {"table with one input", 0x05010300, {words({1}), words({1}), "rows", "n"}, kBad},
      {"empty", 0x06000000, {}, 0},
      {"empty with a buffer", 0x06010000, {""}, kBad},
      {"unknown method", 0x07000000, {}, kUnknown},
      {"extended", 0x1f010000, {words({33, 0})}, 0},
      {"short primary input", 0x1f010000, {words({33}) + "abc"}, kBad},
      {"extended without a number", 0x1f000000, {}, kUnknown},
      {"extended with a low number", 0x1f010000, {words({6})}, kUnknown},
  };
  for (auto each : cases) {
    calls_ = 0;
    EXPECT_EQ(serve(each.sc, each.buffers, each.misalignment), each.result) << each.what;
    EXPECT_EQ(calls_, each.result == 0) << each.what;
  }
}

// The caller goes on writing its buffers while the call is served.
TEST_F(Skeleton, GivesTextsAsCopiesThatTheCallerCannotChange) {
  std::string text;
  std::string seen;
  const auto read = [&](const char* given) {
    text = "xyz";  // in place, the text would now be this
    seen = given;
    return OMN_SUCCESS;
  };
  const auto read_first = [&](uint16_t, Strings strings) { return read(strings[0]); };

  // Short texts and long ones are kept apart.
  for (const std::string& whole : {"ab"s, std::string(300, 'b')}) {
    std::string primary = words({static_cast<uint32_t>(whole.size() + 1)});
    text = whole + '\0';
    NativeArg single[] = {{primary.data(), 4}, {text.data(), text.size()}};
    EXPECT_EQ(dispatch(0x07020000, single, on(kText, read)), 0);
    EXPECT_EQ(seen, whole);
  }

  std::string primary = words({0, 1});
  std::string sizes = words({3});
  text = "ab\0"s;
  NativeArg listed[] = {{primary.data(), 8}, {sizes.data(), 4}, {text.data(), 3}};
  EXPECT_EQ(dispatch(0x04030000, listed, on(kStrings, read_first)), 0);
  EXPECT_EQ(seen, "ab");
}

}  // namespace
}  // namespace ravix::idl
