// Which modules are in memory, and initialised, after which opens and closes.
#include <algorithm>
#include <future>
#include <map>
#include <numeric>

#include "base/futex.h"
#include "harness.h"
#include "object.h"
#include "state.h"
#include "support/kavo_threads.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Lifetime = LinkerTest;

// Opens and closes small modules that need one another, and compares what the linker holds with
// what the handles still open call for. The modules report their constructors and destructors
// through `events`, which hands over the entries since its last call, so a bare call discards them
// before the next step. Device loads are run beside callers' opens to show that the two share
// neither objects nor error texts. Further tests make one service call after another fail through
// `failing_call`, and the last has several threads work on overlapping graphs.
constexpr elf::Tag kOwnName{14};

// A thread that has left a thread_local destructor in a module, and runs it when its owner ends.
class ThreadWithDestructor {
 public:
  // Returns once the new thread has registered its destructor, so a test may close the module
  // right away and find the destructor pending. The thread then sleeps on `leave_` until this
  // object goes.
  explicit ThreadWithDestructor(void* module)
      : thread_([this, module] {
          reinterpret_cast<int (*)(int)>(dlsym(module, "leave_a_destructor"))(0);
          store_and_wake(ready_, 1);
          wait_while(leave_, 0);
        }) {
    wait_while(ready_, 0);
  }
  ~ThreadWithDestructor() { store_and_wake(leave_, 1); }

 private:
  FutexWord ready_ = 0;
  FutexWord leave_ = 0;
  // Declared last, so that it starts after both words are set and is destroyed before them; the
  // thread sleeps on one and its owner on the other.
  KavoThread thread_;
};

TEST_F(Lifetime, EachCloseUndoesOneOpenAndTheLastOneUnloads) {
  // Static because the two callbacks are plain function pointers and can capture nothing. It is
  // cleared below, as it outlives one run of the test.
  static std::vector<std::string> notices;
  notices.clear();
  rtld_register_notify(
      [](const char* path, uint32_t, void*, uint32_t, uint32_t) { notices.emplace_back(path); },
      [](void*) { notices.emplace_back("unload"); });
  void* left = open("libleft.so");
  // The bare name and the path lead to one object, so its count is now two and the first close
  // must finalise nothing.
  ASSERT_EQ(open("./libleft.so"), left);
  EXPECT_EQ(dlclose(left), 0);
  EXPECT_THAT(events(), ElementsAre("leaf:init", "left:init"));

  EXPECT_EQ(dlclose(left), 0);
  // The order is the reverse of initialisation: left may still use leaf in its destructor, so leaf
  // goes last.
  EXPECT_THAT(events(), ElementsAre("left:fini", "leaf:fini"));
  EXPECT_THAT(notices, ElementsAre("./libleft.so", "./libleaf.so", "unload", "unload"));
  EXPECT_THAT(votes_released, ElementsAre("./libleft.so", "./libleaf.so"));
  EXPECT_EQ(dlclose(left), -1);
  EXPECT_THAT(dlerror(), testing::StartsWith("invalid shared object handle"));
  // The callbacks are taken out again, or later tests would go on adding to `notices`.
  rtld_register_notify(nullptr, nullptr);
}

// The device's configuration is loaded in the background while callers open modules.
TEST_F(Lifetime, ALoadThatNoCallerAskedForLeavesTheReasonOfAnotherAlone) {
  const std::string reason = refusal("libmissing.so");
  // `refusal` gives this text for an open that succeeds. Without the check, the comparisons below
  // could hold for a reason that no failure has set.
  ASSERT_NE(reason, "(it opened)");
  EXPECT_EQ(dlopen_for_device("libabsent.so", RTLD_NOW), nullptr);
  EXPECT_EQ(dlerror(), reason);
  void* leaf = dlopen_for_device("libleaf.so", RTLD_NOW);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(dlerror(), reason);
  EXPECT_EQ(dlclose(leaf), 0);
}

// The device's own load was checked without the device's configuration, and a caller's open may
// be the application's file: neither takes the other's objects, and each copy is initialised once.
TEST_F(Lifetime, ADeviceLoadAndACallersOpenNeverShareAnObject) {
  void* device = dlopen_for_device("libleft.so", RTLD_NOW);
  ASSERT_NE(device, nullptr);
  EXPECT_THAT(events(), ElementsAre("leaf:init", "left:init"));
  use_services([](rtld_vtbl& table) {
    // From here on a check is refused, while the device's copies of both modules are in memory. An
    // open that took one of them would succeed without a check, so the two refusals show that
    // neither left nor its dependency is reused.
    table.verify.start = [](const char*, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                            sigverify_ctx**) { return kVerifyRefused; };
  });
  EXPECT_EQ(refusal("libleft.so"), "signature verify start failed for libleft.so");
  EXPECT_EQ(refusal("libleaf.so"), "signature verify start failed for libleaf.so");
  EXPECT_THAT(events(), IsEmpty());
  use_services();

  void* caller = open("libleft.so");
  ASSERT_NE(caller, nullptr);
  EXPECT_NE(caller, device);
  EXPECT_THAT(events(), ElementsAre("leaf:init", "left:init"));
  // The device does get its own object back, which makes its count two. That is why the loop below
  // closes the device handle twice before the finalisers are expected.
  EXPECT_EQ(dlopen_for_device("libleft.so", RTLD_NOW), device);
  EXPECT_THAT(loaded(),
              ElementsAre("./libleft.so", "./libleaf.so", "./libleft.so", "./libleaf.so"));
  for (void* handle : {device, device}) EXPECT_EQ(dlclose(handle), 0);
  EXPECT_THAT(events(), ElementsAre("left:fini", "leaf:fini"));
  // The caller's left still reaches its own leaf after the device's pair has been finalised.
  EXPECT_EQ(call(caller, "left"), 2);
  EXPECT_EQ(dlclose(caller), 0);
  EXPECT_THAT(events(), ElementsAre("left:fini", "leaf:fini"));
  EXPECT_THAT(loaded(), IsEmpty());
}

// top needs left and right, and both need leaf. Whatever is opened, and in whatever order the
// handles are closed, each object's count is the number of paths to it from the open handles,
// it is initialised once, and it is finalised at the close that takes its count to zero.
TEST_F(Lifetime, ReferenceCountsFollowEveryPathFromTheOpenHandles) {
  const std::map<std::string, std::vector<std::string>> needs = {
      {"top", {"left", "right"}}, {"left", {"leaf"}}, {"right", {"leaf"}}, {"leaf", {}}};
  // Counts the ways down the graph, with an object as one way to itself. From top to leaf there
  // are two, through left and through right, so with top and left open leaf's count is 2 + 1 = 3.
  // It is a std::function because the body calls itself by name.
  const std::function<int(const std::string&, const std::string&)> paths = [&](auto& from,
                                                                               auto& to) {
    int count = from == to;
    for (const std::string& library : needs.at(from)) count += paths(library, to);
    return count;
  };
  const auto expected_counts = [&](const std::vector<std::string>& open) {
    std::map<std::string, int> counts;
    for (const auto& [name, _] : needs) {
      int count = 0;
      for (const std::string& handle : open) count += paths(handle, name);
      // An object with no path to it is unloaded and has no record to compare, so it gets no entry
      // instead of a zero.
      if (count > 0) counts["./lib" + name + ".so"] = count;
    }
    return counts;
  };
  const auto counts = [] {
    std::map<std::string, int> held;
    for (const rtld_obj& obj : _rtld_objlist) {
      // Keyed by path, which is enough here because these opens leave one object for each path.
      if (!obj.is_main_program) held[obj.path] = obj.refcount;
    }
    return held;
  };
  // Sorted because the model tells which modules are initialised or finalised, but not in which
  // order.
  const auto sorted_events = [&] {
    std::vector<std::string> all = events();
    std::ranges::sort(all);
    return all;
  };
  // An event is due when a module appears or disappears, not when its count merely changes: leaf
  // going from 3 to 2 gives none. The names come out in the map's order, which is alphabetical and
  // so agrees with `sorted_events`.
  const auto changed = [&](const auto& before, const auto& after, const char* what) {
    std::vector<std::string> names;
    for (const auto& [name, _] : needs) {
      const std::string path = "./lib" + name + ".so";
      if (before.contains(path) != after.contains(path)) names.push_back(name + ":" + what);
    }
    return names;
  };

  // The second row opens left twice, so two of its handles are the same pointer and each still has
  // to be closed.
  const std::vector<std::vector<std::string>> opens = {
      {"top", "left", "right", "leaf"}, {"leaf", "left", "left", "top"}, {"right", "top", "leaf"}};
  for (const auto& names : opens) {
    std::vector<size_t> order(names.size());
    // next_permutation visits each order only when it starts from the sorted one. The rows give
    // 24, 24 and 6 closing orders, and each begins again with nothing open.
    std::iota(order.begin(), order.end(), 0);
    do {
      SCOPED_TRACE(testing::PrintToString(names) + " closed in " + testing::PrintToString(order));
      std::vector<void*> handles;
      std::vector<std::string> open_now;
      for (const std::string& name : names) {
        const auto before = expected_counts(open_now);
        handles.push_back(open("lib" + name + ".so"));
        ASSERT_NE(handles.back(), nullptr);
        open_now.push_back(name);
        EXPECT_EQ(counts(), expected_counts(open_now));
        EXPECT_EQ(sorted_events(), changed(before, expected_counts(open_now), "init"));
      }
      for (const size_t index : order) {
        const auto before = expected_counts(open_now);
        EXPECT_EQ(dlclose(handles[index]), 0);
        // Takes out the first entry with that name. For the doubled left it does not matter which,
        // since the model looks at names alone.
        open_now.erase(std::ranges::find(open_now, names[index]));
        EXPECT_EQ(counts(), expected_counts(open_now));
        EXPECT_EQ(sorted_events(), changed(before, expected_counts(open_now), "fini"));
      }
    } while (std::ranges::next_permutation(order).found);
  }
}

// A caller's open of a name may wait, in its check, for the device's own load of that very name.
TEST_F(Lifetime, ADeviceLoadDoesNotWaitForACallersOpenOfTheSameName) {
  using Start = decltype(rtld_vtbl::Verify::start);
  // Static, like `device`, for the replacement below is a plain function pointer. `checked` keeps
  // the verifier that was installed before, to which each call is passed on in the end.
  static Start checked = nullptr;
  static void* device = nullptr;
  device = nullptr;
  use_services([](rtld_vtbl& table) {
    checked = table.verify.start;
    table.verify.start = [](const char* name, const uint8_t* header, uint32_t length,
                            const uint8_t* hashes, uint32_t hash_length, sigverify_ctx** context) {
      // Lets through the check that the device load itself makes, and any after the first, so the
      // callback does not start loads without end.
      if (!works_for_device() && !device) {
        std::promise<void*> opened;
        auto loaded = opened.get_future();
        const KavoThread loader(
            [&] { opened.set_value(dlopen_for_device("libleaf.so", RTLD_NOW)); });
        // The caller's open cannot go on until this callback returns. A device load that waited
        // for it would therefore not be ready within the time.
        EXPECT_EQ(loaded.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        device = loaded.get();
      }
      return checked(name, header, length, hashes, hash_length, context);
    };
  });
  void* caller = open("libleaf.so");
  use_services();
  ASSERT_NE(device, nullptr);
  EXPECT_NE(caller, device);
  for (void* handle : {caller, device}) EXPECT_EQ(dlclose(handle), 0);
  events();
}

// Only what the device's files decide counts as their answer.
TEST_F(Lifetime, ADeviceLoadTellsWhetherItsFilesRefusedIt) {
  bool refused = false;
  EXPECT_EQ(dlopen_for_device("libabsent.so", RTLD_NOW, &refused), nullptr);
  EXPECT_TRUE(refused);
  EXPECT_EQ(dlopen_for_device("liborphan.so", RTLD_NOW, &refused), nullptr);
  EXPECT_TRUE(refused) << "a library that it needs is not there";

  use_services([](rtld_vtbl& table) {
    // Stands for a check that could not be carried out, as opposed to one that said no. The file
    // has given no answer, so `refused` must become false again after the true left by the open
    // above.
    table.verify.start = [](const char*, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                            sigverify_ctx**) { return OMN_ERR_NOMEMORY; };
  });
  EXPECT_EQ(dlopen_for_device("libleaf.so", RTLD_NOW, &refused), nullptr);
  EXPECT_FALSE(refused) << "it could not be checked";
  use_services();

  // Each call of the services fails in turn. Only the open and the signature check answer for the
  // file; any other failure is no answer of its.
  for (int failing = 1; failing < 40; ++failing) {
    // Cleared in each round, because `answered` is worked out from the messages of this round
    // alone.
    log->clear();
    failing_call = failing;
    void* handle = dlopen_for_device("libleaf.so", RTLD_NOW, &refused);
    // Switched off before the close, so that an armed failure cannot hit dlclose. The first open
    // that gets through has outlasted the calls to be failed and ends the loop.
    failing_call = 0;
    if (handle) {
      dlclose(handle);
      break;
    }
    const bool answered = log->contains("cannot open") || log->contains("signature verify start");
    EXPECT_EQ(refused, answered) << failing;
  }
  events();
}

// Everything that its thread opens is part of it, and what failed for it stays failed to its end.
TEST_F(Lifetime, ADeviceLoadIsItsThreadsWholeWork) {
  const std::string reason = refusal("libmissing.so");
  dl_note_outside_failure();  // a caller's
  const KavoThread loader([&] {
    // Marks this thread's work as the device's for as long as the object lives, so the plain
    // dlopen calls below belong to the load.
    const DeviceLoad load;
    ASSERT_TRUE(load.engaged());
    EXPECT_EQ(dlopen("libabsent.so", RTLD_NOW), nullptr);
    EXPECT_FALSE(load.ran_into_failure()) << "a file that is not there is the device's answer";
    // Noted inside the load this time. The open that follows succeeds, and the failure must still
    // be reported after it.
    dl_note_outside_failure();
    void* leaf = dlopen("libleaf.so", RTLD_NOW);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(dlclose(leaf), 0);
    EXPECT_TRUE(load.ran_into_failure()) << "a later open took the failure back";
  });
  EXPECT_EQ(dlerror(), reason);
  // The mark belongs to the other thread, so this one does not work for the device, whether or not
  // that load is still running.
  EXPECT_FALSE(works_for_device());
  events();
}

TEST_F(Lifetime, AFreedModuleLeavesEveryScopeThatSurvivorsSearch) {
  for (const int scope : {RTLD_MAIN, RTLD_GLOBAL, RTLD_LOCAL}) {
    SCOPED_TRACE(scope);
    // "left" becomes the root of a graph, but is freed by the close of "top".
    void* leaf = open("libleaf.so", RTLD_LAZY);
    void* left = open("libleft.so", RTLD_LAZY | scope);
    void* top = open("libtop.so", RTLD_LAZY);
    ASSERT_TRUE(leaf && left && top);
    // Top still holds left, so this close only lowers a count. The next one frees top, right and
    // left together, and leaf stays through its own handle.
    dlclose(left);
    dlclose(top);
    ASSERT_THAT(loaded(), ElementsAre("./libleaf.so"));
    // A symbol that no module defines makes the search go through the scopes to their end, where
    // an entry for a freed module would be touched.
    EXPECT_THAT(refusal("libincomplete.so"), testing::HasSubstr("defined_nowhere"));
    // Its destructor makes a first call of free, which is looked for in all of its scopes.
    dlclose(leaf);
  }
}

TEST_F(Lifetime, ADependencyThatWasOpenedItselfStillBindsAfterItsParentHasGone) {
  void* top = open("libtop.so", RTLD_LAZY);
  void* left = open("libleft.so", RTLD_LAZY);
  dlclose(top);
  // The module was opened lazily, so this first call binds left's use of leaf, after the parent
  // that first brought them in has gone.
  EXPECT_EQ(call(left, "left"), 2);
  dlclose(left);
}

TEST_F(Lifetime, PendingDestructorsRetainTheModuleAndWhatItNeeds) {
  void* leaf = open("libleaf.so", RTLD_LAZY);
  void* module = open("libper_thread.so", RTLD_LAZY);
  {
    const ThreadWithDestructor thread(module);
    dlclose(leaf);
    events();
    // The count reaches zero, so the finalisers run now, but the pending destructor's code is in
    // the module and its memory has to stay. Leaf stays with it, because the module needs it.
    dlclose(module);
    EXPECT_THAT(events(), ElementsAre("per_thread:fini", "leaf:fini"));
    EXPECT_THAT(refusal("libincomplete.so"), testing::HasSubstr("defined_nowhere"));
    EXPECT_THAT(loaded(), ElementsAre("./libleaf.so", "./libper_thread.so"));

    // The retained object is taken up again instead of a second copy, and as it had been
    // finalised, its constructors run anew.
    ASSERT_EQ(open("libper_thread.so", RTLD_LAZY), module);
    EXPECT_THAT(events(), ElementsAre("leaf:init", "per_thread:init"));
    dlclose(module);
    events();
  }
  // The thread ended with the block and ran its destructor. The finalisers of the second close
  // were discarded above, so the farewell stands alone.
  EXPECT_THAT(events(), ElementsAre("per_thread:farewell"));
}

TEST_F(Lifetime, AWrongDestructorCountIsRecordedAndLeavesTheLinkerUsable) {
  void* leaf = open("libleaf.so");
  // Takes away a reference that no destructor had added.
  __dl_cxa_refcount(dlsym(leaf, "leaf"), -1);
  EXPECT_STREQ(dlerror(), "Reference count underflow");
  // Done from another thread, since a lock that the failed call had kept would not hold up its own
  // thread if it may be taken twice.
  KavoThread([&] { EXPECT_EQ(dlclose(leaf), 0); });
}

TEST_F(Lifetime, ConstructorsAndDestructorsMayOpenAndCloseModules) {
  void* nested = open("libnested.so");
  ASSERT_NE(nested, nullptr) << dlerror();
  EXPECT_EQ(call(nested, "nested"), 2);
  events();
  dlclose(nested);
  // Left comes first because nested closes it inside its own destructor, before it reports its
  // end.
  EXPECT_THAT(events(), ElementsAre("left:fini", "leaf:fini", "nested:fini"));
}

TEST_F(Lifetime, TheRunPathComesBeforeTheDefaultPath) {
  files["/far/libleaf.so"] = Image::named("libleaf.so");
  void* module = open("librun_path.so");
  EXPECT_THAT(loaded(), ElementsAre("./librun_path.so", "/far/libleaf.so"));
  EXPECT_STREQ(dlerror(), "unknown error");
  dlclose(module);
}

TEST_F(Lifetime, AFailedOpenRunsNoCodeAndLeavesNothing) {
  Image& selfish = files["libleft.so"] = Image::named("libleft.so");
  // Both values are offsets into the same string table, so copying one makes the module need
  // itself.
  selfish.entry(elf::Tag::Needed).d_val = selfish.entry(kOwnName).d_val;
  EXPECT_EQ(refusal("libleft.so"), "Failed to load needed library libleft.so");
  EXPECT_EQ(refusal("./libpong.so"), "Failed to load needed library libpong.so");
  EXPECT_EQ(refusal("lib/libleaf.so"),
            "Absolute path or ./obj_name required for shared object lib/libleaf.so");
  EXPECT_EQ(refusal("libleaf.so", RTLD_ROOT_PRELOAD), "PreLoad is supported only on root PD");
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(Lifetime, EveryServiceCallOfAnOpenMayFail) {
  log.reset();
  for (const auto& [name, from] : {std::pair{"libtop.so", Source::MappedFile},
                                   {"libnotes.so", Source::Path},
                                   {"libnotes.so", Source::Buffer}}) {
    source = from;
    // `failing_call` is still positive after a round that made fewer calls than its number. If an
    // open and its close make 30 calls, round 31 leaves it above zero and the loop ends, with each
    // call having failed once.
    for (int call_number = 1; failing_call <= 0; ++call_number) {
      failing_call = call_number;
      if (void* module = open(name, RTLD_NOW | RTLD_GLOBAL)) dlclose(module);
      ASSERT_TRUE(nothing_left()) << name << " at call " << call_number << ": " << dlerror();
    }
    failing_call = 0;
  }
}

TEST_F(Lifetime, AFailedSecondOpenTakesNothingFromTheFirst) {
  void* top = open("libtop.so");
  events();
  for (int call_number = 1; failing_call <= 0; ++call_number) {
    failing_call = call_number;
    if (void* again = open("libtop.so", RTLD_NOW | RTLD_GLOBAL)) dlclose(again);
    // Top, left, right and leaf. The failed open must give back just the references that it took
    // itself.
    ASSERT_EQ(loaded().size(), 4u) << call_number;
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(call(top, "top"), 5);
  dlclose(top);
}

TEST_F(Lifetime, ThreadsOpenBindQueryAndCloseOverlappingGraphsAtOnce) {
  log.reset();
  struct Case {
    const char* file;
    const char* function;  // nullptr when the open must fail
    int result;
  };
  constexpr Case kCases[] = {{"libtop.so", "top", 5},
                             {"./libtop.so", "top", 5},
                             {"libleft.so", "left", 2},
                             {"libnested.so", "nested", 2},
                             {"libping.so", nullptr},
                             {"libpong.so", nullptr},
                             {"liborphan.so", nullptr},
                             {"libright.so", "right", 2},
                             // Its thread-local variable is looked for among the modules.
                             {"libper_thread.so", "dlsym_finds_own_instance", 1}};
  race(std::size(kCases), [&](int thread) {
    const auto [file, function, result] = kCases[thread];
    for (int round = 0; round < 15; ++round) {
      void* module = dlopen(file, RTLD_LAZY);
      // Compares two yes-or-no answers, so a module that opens against expectation fails the test
      // as well as one that does not open.
      ASSERT_EQ(module != nullptr, function != nullptr) << file << dlerror_text().data();
      if (!module) continue;
      EXPECT_EQ(call(module, function), result);
      Dl_info info{};
      uint32_t layout = 0;
      uint32_t size = 0;
      EXPECT_EQ(dladdr(dlsym(module, function), &info), 1);
      EXPECT_EQ(dlinfo(module, RTLD_DI_DAG_LAYOUT, &layout), 0);
      EXPECT_EQ(dlinfo(module, RTLD_DI_LOAD_SIZE, &size), 0);
      EXPECT_EQ(dlclose(module), 0);
    }
  });
}

}  // namespace
}  // namespace ravix::test
