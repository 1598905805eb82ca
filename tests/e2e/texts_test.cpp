// Texts that the application goes on writing while the PD reads them.
//
// Each is a shared page of 4095 'a' and a NUL, whose last byte a thread of the application flips
// between NUL and 'a'. The page after it is not the PD's, so a read past the text ends the PD.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "apps/buffer.h"
#include "pd_test.h"
#include "wire/handles.h"

namespace ravix::test {
namespace {

using Words = std::vector<uint32_t>;

constexpr uint32_t kTextSize = 4096;

// The shared page, and the thread that flips the end of its text while it lives.
class FlippingText {
 public:
  explicit FlippingText(apps::Pd& pd) : page_(pd.allocate(kTextSize)) {
    memset(page_.data(), 'a', kTextSize - 1);
    page_.data()[kTextSize - 1] = std::byte{0};
    flipper_ = std::jthread([this](const std::stop_token& stop) {
      std::atomic_ref<std::byte> end(page_.data()[kTextSize - 1]);
      for (uint8_t value = 0; !stop.stop_requested(); value ^= 'a')
        end.store(std::byte{value}, std::memory_order_relaxed);
    });
  }

  [[nodiscard]] apps::Arg arg() const { return {page_.data(), kTextSize}; }

 private:
  apps::Buffer page_;
  std::jthread flipper_;
};

struct Shape {
  const char* name;
  uint32_t handle;
  const char* module;  // for a session of a module that the table opens
  uint32_t sc;
  Words primary;    // with the text's size, or with a list's count
  bool listed;      // the text is the one element of a list, whose sizes follow
  size_t outputs;   // bytes of the output buffer after the primary output, if any
  bool out_handle;  // the method answers a handle
};

class TextsTest : public PdTest {
 protected:
  // Calls `shape` with the flipping text up to `calls` times, in a PD of its own. Returns how many
  // calls were answered before one got neither a success nor a refusal of the text.
  int answered(const Shape& shape, int calls) {
    start();
    const FlippingText text(pd());
    const std::optional<apps::Handle> module =
        shape.module ? std::optional(pd().open(shape.module)) : std::nullopt;
    const apps::Endpoint target = module ? apps::Endpoint(*module) : pd().endpoint(shape.handle);

    const Words sizes{kTextSize};
    std::array<uint64_t, 2> primary_out{};
    std::vector<char> output(shape.outputs);
    std::vector<apps::Arg> args{{shape.primary.data(), shape.primary.size() * sizeof(uint32_t)}};
    if (shape.listed) args.push_back({sizes.data(), sizeof(uint32_t)});
    args.push_back(text.arg());
    if (REMOTE_SCALARS_OUTBUFS(shape.sc) > 0) args.push_back({primary_out.data(), 8});
    if (shape.outputs > 0) args.push_back({output.data(), output.size()});
    if (shape.out_handle) args.push_back({});

    for (int index = 0; index < calls; ++index) {
      const int result = target.invoke(shape.sc, args);
      if (result != OMN_SUCCESS && result != OMN_ERR_BADPARM) return index;
    }
    return calls;
  }
};

TEST_F(TextsTest, EveryBuiltInReadsAChangingTextOnce) {
  const Shape shapes[] = {
      {"log filter", kCurrentProcess1Handle, nullptr, 0x08030000, {0x40000, 1}, true, 0, false},
      {"log filter, first form",
       kCurrentProcess1Handle,
       nullptr,
       0x04030000,
       {0x1f, 1},
       true,
       0,
       false},
      {"a module's open by name, through the remote control",
       kRemotectlHandle,
       nullptr,
       0x00020200,
       {kTextSize, 64},
       false,
       64,
       false},
      {"remote control's open, with sessions",
       kRemotectl1Handle,
       nullptr,
       0x02020200,
       {kTextSize, 64},
       false,
       64,
       false},
      {"session of the process interface",
       kCurrentProcess1Handle,
       nullptr,
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
      {"session of the log forwarding",
       kZintmsgd1Handle,
       nullptr,
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
      {"session of the listener",
       kListener1Handle,
       nullptr,
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
      {"session of the remote control",
       kRemotectl1Handle,
       nullptr,
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
      {"session of the counters", kPerf1Handle, nullptr, 0x00020001, {kTextSize}, false, 0, true},
      {"session of the version",
       0,
       RAVIX_SESSION_URI(rpcversion1),
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
      {"session of the packet queues",
       0,
       RAVIX_SESSION_URI(dspqueue_rpc),
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
      {"session of the default listener",
       0,
       RAVIX_SESSION_URI(zint_default_listener1),
       0x00020001,
       {kTextSize},
       false,
       0,
       true},
  };
  for (const Shape& shape : shapes) {
    constexpr int kCalls = 2000;  // before the copy, the PD was seen to read past within 150
    EXPECT_EQ(answered(shape, kCalls), kCalls) << shape.name;
    EXPECT_TRUE(pd().running()) << shape.name;
  }
}

// The one built-in that takes a text and does not answer: it crashes the PD with the text as the
// reason, once it gets a whole text. A read past the text crashes it anywhere, so each of a few PDs
// is asked once.
TEST_F(TextsTest, TheCrashThatTheApplicationAsksForGivesItsReason) {
  for (int round = 0; round < 10; ++round) {
    start();
    const FlippingText text(pd());
    const Words primary{kTextSize};
    apps::Arg args[] = {{primary.data(), sizeof(uint32_t)}, text.arg()};
    expect_unclean_exit();
    int result = OMN_ERR_BADPARM;
    for (int calls = 0; calls < 2000 && result == OMN_ERR_BADPARM; ++calls)
      result = pd().endpoint(kCurrentProcess1Handle).invoke(0x0c020000, args);
    EXPECT_NE(result, OMN_SUCCESS);
    ASSERT_THAT(crash_report(), testing::HasSubstr("\" aaaaaaaaaaaaaaaa")) << "round " << round;
    EXPECT_THAT(pd().log(), testing::HasSubstr("remote session control for aaaaaaaaaaaaaaaa"));
  }
}

// The loader's error text for an open that fails, in a room at the very end of a shared page whose
// name is the same page: the PD writes no byte outside the room, ends the text inside it, and
// opens by the name that it was given, not by what its own answer has written over.
TEST_F(TextsTest, TheLoaderErrorStaysInItsRoomAndLeavesTheNameAsChecked) {
  const apps::Buffer page = pd().allocate(kTextSize);
  const std::string name = "absent_module_of_a_long_enough_name";
  for (const uint32_t room : {1u, 2u, 16u, 255u}) {
    SCOPED_TRACE(room);
    memset(page.data(), 'z', kTextSize);
    // The name lies just before the room, or inside a room that can hold it.
    const uint32_t at = kTextSize - room;
    const size_t name_at = room > name.size() ? at : at - name.size() - 1;
    memcpy(page.data() + name_at, name.c_str(), name.size() + 1);
    const std::vector<std::byte> before(page.data(), page.data() + at);
    const Words primary{static_cast<uint32_t>(name.size() + 1), room};
    std::array<uint32_t, 2> outputs{};
    apps::Arg args[] = {{primary.data(), 8},
                        {page.data() + name_at, name.size() + 1},
                        {outputs.data(), 8},
                        {page.data() + at, room}};
    EXPECT_EQ(pd().endpoint(kRemotectlHandle).invoke(0x00020200, args), OMN_SUCCESS);
    EXPECT_NE(static_cast<int32_t>(outputs[1]), OMN_SUCCESS);  // the loader's refusal
    EXPECT_TRUE(std::equal(before.begin(), before.end(), page.data()));
    const auto* text = reinterpret_cast<const char*>(page.data() + at);
    EXPECT_LT(strnlen(text, room), room);
  }
  EXPECT_TRUE(pd().running());
  EXPECT_THAT(pd().log(), testing::HasSubstr("failed for " + name));
}

// Where `bytes` lie in the application's own mappings of the chip's RAM, or nullptr.
std::byte* find_in_ram(std::span<const std::byte> bytes) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char permissions[5] = {};
    if (line.find("ravix-ram") == std::string::npos ||
        sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 ||
        permissions[0] != 'r' || permissions[1] != 'w')
      continue;
    const std::span region(reinterpret_cast<std::byte*>(start), end - start);
    const auto found = std::ranges::search(region, bytes);
    if (!found.empty()) return found.data();
  }
  return nullptr;
}

// A text in the application's private memory travels in the calling thread's staging memory,
// which the application can write as well. Here a name for the remote control's open is followed
// by the room for the error text, and the name's end is flipped in the staged copy while the same
// thread calls again and again: the PD opens by the name that it checked, never by one that runs
// on into the room, as it did with the text checked and then read in place.
TEST_F(TextsTest, ATextPassedByCopyIsReadOnceFromTheStaging) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the flips race the library's own copy into the staging on purpose";
#endif
  constexpr std::string_view kName = "staged-name";
  constexpr uint32_t kRoom = 64;
  std::vector<std::byte> memory(kName.size() + 1 + kRoom, std::byte{'Z'});
  memcpy(memory.data(), kName.data(), kName.size() + 1);
  const Words primary{static_cast<uint32_t>(kName.size() + 1), kRoom};
  std::array<uint32_t, 2> outputs{};
  apps::Arg args[] = {{primary.data(), 8},
                      {memory.data(), kName.size() + 1},
                      {outputs.data(), 8},
                      {memory.data() + kName.size() + 1, kRoom}};
  const apps::Endpoint control = pd().endpoint(kRemotectlHandle);
  ASSERT_EQ(control.invoke(0x00020200, args), OMN_SUCCESS);
  std::byte* const staged = find_in_ram(memory);  // as the answer left both
  ASSERT_NE(staged, nullptr);

  const std::jthread flipper([end = staged + kName.size()](const std::stop_token& stop) {
    std::atomic_ref<std::byte> byte(*end);
    for (uint8_t value = 0; !stop.stop_requested(); value ^= 'a')
      byte.store(std::byte{value}, std::memory_order_relaxed);
  });
  for (int call = 0; call < 2000; ++call) {
    const int result = control.invoke(0x00020200, args);
    ASSERT_TRUE(result == OMN_SUCCESS || result == OMN_ERR_BADPARM) << call << ": " << result;
  }
  EXPECT_TRUE(pd().running());
  EXPECT_THAT(pd().log(), testing::HasSubstr("failed for staged-name"));
  EXPECT_THAT(pd().log(), testing::Not(testing::HasSubstr("staged-namea")));
}

}  // namespace
}  // namespace ravix::test
