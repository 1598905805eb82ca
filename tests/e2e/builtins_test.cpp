// The built-in interfaces of remote control, counters, process list and version.
//
// Calls are spelt out in words and bytes, so that the shared definitions are tested too.
#include <array>
#include <cstring>

#include "pd_test.h"
#include "root/journal.h"

namespace ravix::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::IsSupersetOf;
using Words = std::vector<uint32_t>;

// Adds a way to send raw scalars, so that a test can also get a call's shape wrong.
class BuiltinsTest : public PdTest {
 protected:
  // Sends `sc` with `primary` and, for the rest, buffers of 64 zeros and empty handles.
  int send(uint32_t handle, uint32_t sc, Words primary) {
    // Sized once and never grown, because the arguments below point into its elements.
    std::vector<std::array<uint64_t, 8>> zeros(REMOTE_SCALARS_BUFFERS(sc));
    std::vector<apps::Arg> args;
    for (auto& buffer : zeros) args.push_back({&buffer, sizeof buffer});
    // The length is in bytes, so the words {1, 2} go out as 8. Without an input buffer the words
    // are not sent.
    if (REMOTE_SCALARS_INBUFS(sc) > 0) args[0] = {primary.data(), primary.size() * 4};
    // The handles come after the buffers and are counted in the length, so this adds an empty
    // argument for each of them.
    args.resize(REMOTE_SCALARS_LENGTH(sc));
    return pd().endpoint(handle).invoke(sc, args);
  }
};

TEST_F(BuiltinsTest, FixedHandlesAnswerTheirShapesAndRefuseOthers) {
  constexpr int kBad = OMN_ERR_BADPARM;
  constexpr int kUnsupported = OMN_ERR_UNSUPPORTED;
  // Many rows differ from a neighbour in one thing only: with scalars 0x02010000, handle 0 takes
  // the two words {1, 2} but refuses the single word {1}.
  const struct {
    uint32_t handle;
    uint32_t sc;
    Words primary;
    int result;
  } cases[] = {
      {0, 0x02010000, {1, 2}, 0},
      {0, 0x02010000, {1}, kBad},
      {0, 0x02010100, {1, 2}, kBad},
      {0, 0x00020200, {0, 8}, kBad},
      {0, 0x00020200, {1, 65}, kBad},
      {0, 0x01010200, {12345, 0}, OMN_ERR_NOTOPEN},
      {0, 0x03020000, {3, 0}, kUnsupported},
      {0, 0x03020000, {2, 0x40000001}, kBad},
      {0, 0x04000000, {}, kUnsupported},
      {8, 0x00020001, {1}, 0},
      {8, 0x01000010, {}, 0},
      {8, 0x01000000, {}, kBad},
      {8, 0x04010000, {1, 2}, 0},
      {8, 0x06000000, {}, kUnsupported},
      {6, 0x01010100, {8}, 0},
      {6, 0x01010100, {0x20000000}, kBad},
      {6, 0x03000000, {}, kUnsupported},
      {9, 0x04010200, {64}, 0},
      {9, 0x1f000000, {}, kUnsupported},
      {3, 0x00030300, {0, 0, 0, 0, 0, 0}, kUnsupported},
      {3, 0x00030300, {0, 0, 9, 0, 0, 0}, kBad},
      {3, 0x01020000, {0, 0}, kUnsupported},
      {3, 0x02000000, {}, kUnsupported},
      {3, 0x04020200, {0, 0, 65, 0}, kBad},
      {3, 0x06000000, {}, kUnsupported},
      {7, 0x05000000, {}, 0},
      {7, 0x07010200, {0, 0, 0}, OMN_ERR_BADITEM},
      {2, 0x00000000, {}, OMN_ERR_BADHANDLE},
      {10, 0x00000000, {}, OMN_ERR_BADHANDLE},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(send(each.handle, each.sc, each.primary), each.result)
        << "handle " << each.handle << ", sc " << std::hex << each.sc;
  }
}

TEST_F(BuiltinsTest, OpensAndClosesModules) {
  const apps::Endpoint remotectl1 = pd().endpoint(8);
  std::array<uint32_t, 2> answer{};
  std::string text(64, '\0');
  // The first word is the length of the name with its terminator, 7 for "absent", and the second
  // is the room for the error text.
  ASSERT_EQ(remotectl1.call(2, {Words{7, 64}, "absent"}, {answer, text}), 0);
  // The call itself succeeds; the failure to open comes back in the second word, beside a handle
  // of 0.
  EXPECT_THAT(answer, ElementsAre(0, 0x80000406));

  ASSERT_EQ(remotectl1.call(2, {Words{22, 64}, "zint_default_listener"}, {answer, text}), 0);
  const uint32_t handle = answer[0];
  EXPECT_EQ(answer[1], 0u);
  EXPECT_EQ(pd().endpoint(handle).call(0), 0);
  EXPECT_EQ(remotectl1.call(3, {Words{handle, 64}}, {answer[1], text}), 0);
  EXPECT_EQ(pd().endpoint(handle).call(0), OMN_ERR_BADHANDLE);

  // The temporary handle lives until the end of the whole expression, so the module is still open
  // during the call.
  EXPECT_EQ(pd().open("file://libzint_default_listener1_skel.so"
                      "?zint_default_listener1_skel_handle_invoke&_dom=x&_modver=1.0")
                .call(2),
            0);
}

TEST_F(BuiltinsTest, SetsParameters) {
  const auto set_param = [&](uint32_t request, const Words& params) {
    return pd().endpoint(0).call(3, {Words{request, static_cast<uint32_t>(params.size())}, params});
  };
  // Each list has one thing wrong: 0 or 255 as the first word, 0x3fff or 0x800001 as the second,
  // or no second word. The pair after the loop is accepted.
  for (const Words& refused :
       {Words{0, 0x4000}, {255, 0x4000}, {100, 0x3fff}, {100, 0x800001}, {100}})
    EXPECT_EQ(set_param(1, refused), OMN_ERR_BADPARM) << testing::PrintToString(refused);
  EXPECT_EQ(set_param(1, {254, 0x8000}), 0);
  EXPECT_EQ(set_param(2, {}), OMN_ERR_BADPARM);

  const apps::Handle module = pd().open("zint_default_listener");
  const auto traces_of_a_call = [&](uint32_t mode) {
    EXPECT_EQ(set_param(2, {mode}), 0);
    // Counted after the mode is set, and subtracted below, so that traces of earlier calls do not
    // matter.
    const size_t before = pd().journal().all<root::Trace>().size();
    EXPECT_EQ(module.call(0), 0);
    return pd().journal().all<root::Trace>().size() - before;
  };
  // The mode that traces comes first, so the zero that follows shows that tracing was turned off
  // again.
  EXPECT_EQ(traces_of_a_call(2), 2u);
  EXPECT_EQ(traces_of_a_call(1), 0u);
}

TEST_F(BuiltinsTest, CountersAreListedAndCountOnlyOnceEnabled) {
  const apps::Endpoint perf = pd().endpoint(6);
  std::array<uint32_t, 2> sizes{};
  // With room for 0 bytes the call still tells how many bytes the names need and how many names
  // there are.
  ASSERT_EQ(perf.call(2, {0}, {sizes, {}}), 0);
  // This copies the array, so the calls below can overwrite `sizes` without changing either value.
  const auto [needed, count] = sizes;
  std::string keys(needed, '?');
  std::string cut(20, '?');
  ASSERT_EQ(perf.call(2, {needed}, {sizes, keys}), 0);
  // The call is told of 19 bytes though the string has 20, and only those 19 are compared.
  ASSERT_EQ(perf.call(2, {19}, {sizes, cut}), 0);
  EXPECT_EQ(cut.substr(0, 19), keys.substr(0, 19));

  std::vector<std::string> names;
  // The names lie end to end, each with its terminator: "perf_flush" has 10 characters, so the
  // next name starts 11 further on.
  for (size_t at = 0; at < keys.size(); at += names.back().size() + 1) names.push_back(&keys[at]);
  EXPECT_EQ(names.size(), count);
  ASSERT_THAT(names, IsSupersetOf({"perf_flush", "perf_invoke_count", "perf_getmsg"}));

  const uint32_t index = std::ranges::find(names, "perf_getmsg") - names.begin();
  // The indexes start at 0, so `count` is the first one that is out of range.
  EXPECT_EQ(perf.call(0, {count}), OMN_ERR_FAILED);
  EXPECT_EQ(perf.call(0, {index}), 0);
  std::vector<uint64_t> totals(count);
  EXPECT_TRUE(
      eventually([&] { return perf.call(1, {count}, {totals}) == 0 && totals[index] > 0; }));
  // Only one counter was enabled, so every other total must still be 0.
  EXPECT_EQ(std::ranges::count(totals, 0u), count - 1);
}

TEST_F(BuiltinsTest, ListsProcesses) {
  start({.device = {.process_id = 6, .processes = {{"audio", 2, 40}}}});
  const apps::Handle ps = pd().open("zint_ps");
  int32_t count = 0;
  std::array<int32_t, 6> ids;
  // No expected value is -1, so the zeros checked below must have been written by the call.
  ids.fill(-1);
  char names[3][4] = {};
  ASSERT_EQ(ps.call(0, {3, Words{4, 4, 4}}, {count, ids, names[0], names[1], names[2]}), 0);
  EXPECT_EQ(count, 2);
  // Two words for each process: audio has 2 and 40, then comes this PD with 6. The third entry is
  // unused and is cleared.
  EXPECT_THAT(ids, ElementsAre(2, 40, 6, testing::_, 0, 0));
  // Four bytes hold three characters and the terminator.
  EXPECT_STREQ(names[0], "aud");
  EXPECT_EQ(ps.call(0, {1, Words{4}}, {count, ids, names[0]}), OMN_ERR_BADPARM);
  // Three names are announced, but there is a buffer for only one.
  EXPECT_EQ(ps.call(0, {3, Words{4, 4, 4}}, {count, ids, names[0]}), OMN_ERR_BADPARM);

  on_threads(4, [&](int) {
    int32_t found = 0;
    std::string entries(2 * 72, '?');
    // An entry takes 72 bytes, so 143 is one too few for two of them.
    EXPECT_EQ(ps.call(1, {2 * 72 - 1}, {found, entries}), OMN_ERR_BADPARM);
    EXPECT_EQ(ps.call(1, {2 * 72}, {found, entries}), 0);
    EXPECT_EQ(found, 2);
    EXPECT_STREQ(entries.c_str(), "audio");
    // The two words follow a name field of 64 bytes, low byte first; octal 50 is 40. The suffix
    // keeps the zero bytes in the string.
    EXPECT_EQ(entries.substr(64, 8), "\2\0\0\0\50\0\0\0"s);
  });
}

TEST_F(BuiltinsTest, TellsVersionAndIdentity) {
  // All six bytes differ, so a wrong order would show: low byte first, the serial number gives 1 2
  // 3 4 and the OEM id 5 6.
  start({.device = {.oem_id = 0x0605, .serial_number = 0x04030201}});
  const apps::Handle version =
      pd().open("file:///librpcversion1_skel.so?rpcversion1_skel_handle_invoke&_modver=1.0");
  char text[128] = {};
  EXPECT_EQ(version.call(2, {128}, {text}), 0);
  EXPECT_EQ(strlen(text), 109u);
  // Room for 6 bytes cuts the text to five characters and the terminator.
  EXPECT_EQ(version.call(2, {6}, {text}), 0);
  EXPECT_STREQ(text, "ravix");

  std::string serial(4, '?');
  std::string identity(6, '?');
  EXPECT_EQ(version.call(3, {}, {serial}), 0);
  EXPECT_EQ(version.call(4, {}, {identity}), 0);
  EXPECT_EQ(serial, "\1\2\3\4");
  EXPECT_EQ(identity, "\1\2\3\4\5\6");
  EXPECT_EQ(version.call(5), OMN_ERR_UNSUPPORTED);
}

}  // namespace
}  // namespace ravix::test
