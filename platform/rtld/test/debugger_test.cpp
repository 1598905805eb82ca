// What a debugger sees of the linker: the two places where it stops, the link map at each stop, and
// the ring of freed objects that a dump holds.
#include <elf.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/arithmetic.h"
#include "harness.h"
#include "object.h"
#include "rtld/link_map.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;

// The names that the debugging recipe of the modules' guide breaks on.
constexpr char kStateStop[] = "_ZN5ravix17_rtld_debug_stateEv";
constexpr char kLoadStop[] = "_ZN5ravix12_GLOBAL__N_116_rtld_debug_loadEbPKcm";

// Where this program's symbol table puts a function, as a debugger reads it; 0 when it has none.
uintptr_t symbol_value(std::string_view name) {
  const std::string image = read_file("/proc/self/exe");
  const auto* file = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(&image[file->e_shoff]);
  for (const Elf64_Shdr& table : std::span(sections, file->e_shnum)) {
    if (table.sh_type != SHT_SYMTAB) continue;
    const char* names = &image[sections[table.sh_link].sh_offset];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(&image[table.sh_offset]);
    for (const Elf64_Sym& symbol : std::span(symbols, table.sh_size / sizeof(Elf64_Sym))) {
      if (names + symbol.st_name == name) return symbol.st_value;
    }
  }
  return 0;
}

// One stop as the debugger saw it. Filled in a signal handler, so it holds no allocations.
struct Stop {
  static constexpr size_t kText = 40;
  static constexpr size_t kEntries = 6;

  bool at_load;  // otherwise at the state stop
  LinkMapState state;
  bool added;  // the arguments of the load stop
  char path[kText];
  uintptr_t address;
  char chain[kEntries][kText];  // the paths on the link map, first entry first
  bool linked_both_ways;
};

// What runs in the trap handler, and what writes code, is kept from the race detector, whose
// bookkeeping a trap may interrupt.
#define UNWATCHED __attribute__((no_sanitize("thread")))

UNWATCHED uint8_t peek(uintptr_t address) { return *reinterpret_cast<const uint8_t*>(address); }
UNWATCHED void poke(uintptr_t address, uint8_t byte) {
  *reinterpret_cast<uint8_t*>(address) = byte;
}

UNWATCHED void copy_text(char (&to)[Stop::kText], const char* from) {
  size_t length = 0;
  for (; from && from[length] && length + 1 < Stop::kText; ++length) to[length] = from[length];
  to[length] = '\0';
}

// Breakpoints as a debugger sets them: the first byte of each function becomes a trap, and a hit
// steps over the original instruction before the trap goes back.
class Debugger {
 public:
  static constexpr uint8_t kTrap = 0xcc;
  static constexpr greg_t kTrapFlag = 0x100;

  Debugger(uintptr_t state_stop, uintptr_t load_stop) : stops_{state_stop, load_stop} {
    recorded = 0;
    struct sigaction action {};
    action.sa_sigaction = on_trap;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, &previous_);
    for (size_t index = 0; index < std::size(stops_); ++index) {
      allow_writes(index, true);
      original_[index] = peek(stops_[index]);
      poke(stops_[index], kTrap);
    }
    current_ = this;
  }

  ~Debugger() {
    // Both may lie in one page.
    for (size_t index = 0; index < std::size(stops_); ++index)
      poke(stops_[index], original_[index]);
    for (size_t index = 0; index < std::size(stops_); ++index) allow_writes(index, false);
    sigaction(SIGTRAP, &previous_, nullptr);
    current_ = nullptr;
  }

  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  static constexpr size_t kMostStops = 32;
  static inline Stop stops[kMostStops];
  static inline size_t recorded = 0;

 private:
  // The pages stay writable while the debugger lives, since a hit writes them too.
  void allow_writes(size_t index, bool writable) const {
    auto* page = reinterpret_cast<uint8_t*>(stops_[index] & ~uintptr_t{kPageSize - 1});
    const int access = PROT_READ | PROT_EXEC | (writable ? PROT_WRITE : 0);
    EXPECT_EQ(mprotect(page, 2 * kPageSize, access), 0);
  }

  UNWATCHED static void record(bool at_load, const gregset_t& registers) {
    if (recorded == kMostStops) return;
    Stop& stop = stops[recorded++];
    stop.at_load = at_load;
    stop.state = _rtld_debug.r_state;
    stop.added = at_load && (registers[REG_RDI] & 0xff) != 0;
    copy_text(stop.path, at_load ? reinterpret_cast<const char*>(registers[REG_RSI]) : nullptr);
    stop.address = at_load ? static_cast<uintptr_t>(registers[REG_RDX]) : 0;
    stop.linked_both_ways = true;
    size_t count = 0;
    for (const link_map* entry = _rtld_debug.r_map; entry; entry = entry->l_next) {
      if (count < Stop::kEntries) copy_text(stop.chain[count++], entry->l_name);
      if (entry->l_next && entry->l_next->l_prev != entry) stop.linked_both_ways = false;
    }
  }

  UNWATCHED static void on_trap(int, siginfo_t*, void* context) {
    gregset_t& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    Debugger& self = *current_;
    if (self.stepping_ != SIZE_MAX) {  // past the original instruction: trap again
      poke(self.stops_[self.stepping_], kTrap);
      self.stepping_ = SIZE_MAX;
      registers[REG_EFL] &= ~kTrapFlag;
      return;
    }
    const auto hit = static_cast<uintptr_t>(registers[REG_RIP]) - 1;
    const size_t index = hit == self.stops_[0] ? 0 : 1;
    record(index == 1, registers);
    poke(hit, self.original_[index]);
    registers[REG_RIP] = static_cast<greg_t>(hit);
    registers[REG_EFL] |= kTrapFlag;
    self.stepping_ = index;
  }

  static inline Debugger* current_ = nullptr;
  // Plain arrays, which the trap handler can index without calling anything.
  uintptr_t stops_[2];  // the state stop, then the load stop
  uint8_t original_[2] = {};
  size_t stepping_ = SIZE_MAX;
  struct sigaction previous_ {};
};

std::string describe(const Stop& stop) {
  char text[160];
  if (stop.at_load) {
    snprintf(text, sizeof(text), "%s %s at %zx while %d", stop.added ? "added" : "removed",
             stop.path, stop.address, static_cast<int>(stop.state));
    return text;
  }
  std::string line = "state " + std::to_string(static_cast<int>(stop.state)) + ":";
  for (const auto& path : stop.chain) {
    if (path[0] != '\0') line += std::string(" ") + path;
  }
  return line + (stop.linked_both_ways ? "" : " (broken)");
}

std::string load_stop(bool added, const char* path, uint32_t base, int state) {
  char text[160];
  snprintf(text, sizeof(text), "%s %s at %x while %d", added ? "added" : "removed", path, base,
           state);
  return text;
}

using DebuggerInterface = LinkerTest;

TEST_F(DebuggerInterface, ItStopsAroundEachChangeOfTheLinkMapAndIsToldWhichObject) {
  const uintptr_t state_stop = reinterpret_cast<uintptr_t>(_rtld_debug.r_brk);
  ASSERT_EQ(symbol_value(kStateStop), state_stop);
  ASSERT_NE(symbol_value(kLoadStop), 0u) << "the guide's breakpoint would never be hit";

  std::vector<std::string> stops;
  uint32_t left = 0;
  uint32_t leaf = 0;
  {
    const Debugger debugger(state_stop, symbol_value(kLoadStop));
    void* module = open("libleft.so");
    ASSERT_NE(module, nullptr) << dlerror();
    left = get_module_load_address(module);
    void* dependency = open("libleaf.so");  // already loaded: the link map stays as it is
    leaf = get_module_load_address(dependency);
    dlclose(dependency);
    dlclose(module);
    for (const Stop& stop : std::span(Debugger::stops, Debugger::recorded))
      stops.push_back(describe(stop));
  }
  EXPECT_THAT(
      stops,
      ElementsAre("state 1: _rtld_anonymous", load_stop(true, "./libleft.so", left, 1),
                  "state 0: _rtld_anonymous ./libleft.so", "state 1: _rtld_anonymous ./libleft.so",
                  load_stop(true, "./libleaf.so", leaf, 1),
                  "state 0: _rtld_anonymous ./libleft.so ./libleaf.so",
                  "state 2: _rtld_anonymous ./libleft.so ./libleaf.so",
                  load_stop(false, "./libleft.so", left, 2),
                  "state 0: _rtld_anonymous ./libleaf.so", "state 2: _rtld_anonymous ./libleaf.so",
                  load_stop(false, "./libleaf.so", leaf, 2), "state 0: _rtld_anonymous"));
  EXPECT_EQ(_rtld_debug.r_state, LinkMapState::Consistent);
}

TEST_F(DebuggerInterface, EachFreedObjectIsWrittenToTheRingInTurn) {
  const std::string far = "/" + std::string(60, 'd') + "/libleaf.so";
  files[far] = Image::named("libleaf.so");
  const uint32_t first = _rtld_list_free.next;
  const char* const opened[] = {far.c_str(),    far.c_str(),  "libleaf.so", "libleaf.so",
                                "libsplit3.so", "libleaf.so", "libleaf.so"};
  std::vector<mapbases> regions;
  for (const char* name : opened) {
    void* module = open(name);
    ASSERT_NE(module, nullptr) << dlerror();
    regions.push_back(static_cast<const rtld_obj*>(module)->regions.front());
    dlclose(module);
  }
  const auto record = [&](size_t unload) -> const FreedObjectRing::Record& {
    return _rtld_list_free.records[(first + unload) % _rtld_list_free.records.size()];
  };
  EXPECT_EQ(_rtld_list_free.next, (first + 7) % 6);

  // The seventh took the place of the first, whose longer path left nothing behind.
  EXPECT_STREQ(record(6).path, "./libleaf.so");
  EXPECT_TRUE(std::all_of(std::begin(record(6).path) + strlen("./libleaf.so"),
                          std::end(record(6).path), [](char byte) { return byte == 0; }));
  EXPECT_EQ(record(6).first_region.base, regions[6].base);
  EXPECT_EQ(record(1).path, far.substr(0, 49));
  EXPECT_EQ(record(1).region_count, 1u);
  EXPECT_EQ(record(4).path, std::string("./libsplit3.so"));
  EXPECT_EQ(record(4).region_count, 2u);
  EXPECT_EQ(record(4).first_region.base, regions[4].base);
  EXPECT_EQ(record(4).first_region.size, regions[4].size);
}

}  // namespace
}  // namespace ravix::test
