// What the linker answers about symbols, addresses and handles.
#include <cstdio>
#include <functional>

#include "diagnostics.h"
#include "harness.h"
#include "object.h"
#include "rtld/link_map.h"
#include "state.h"
#include "wire/process_state_log.h"

namespace ravix::test {
namespace {

using Query = LinkerTest;

TEST_F(Query, DlsymSearchesOneModuleOrTheCallersScopes) {
  void* module = open("libbinding.so");
  EXPECT_EQ(dlsym(module, "leaf"), nullptr);
  EXPECT_STREQ(dlerror(), "Undefined symbol \"leaf\"");
  EXPECT_EQ(call(module, "visible_from", 0), 100);
  EXPECT_EQ(call(module, "visible_from", -1), 10);
  EXPECT_EQ(call(module, "visible_from", -2), 111);
  EXPECT_EQ(call(module, "visible_from", -3), 110);

  void* shell = _rtld_debug.r_map->l_owner;
  EXPECT_EQ(dlsym(shell, "dlerror"), reinterpret_cast<void*>(&dlerror));
  EXPECT_EQ(dlclose(shell), -1);
  dlclose(module);
}

TEST_F(Query, AnAddressIsNamedWhateverTheHashTable) {
  void* top = open("libtop.so");
  for (const std::string name : {"leaf", "left", "right"}) {
    void* module = open("lib" + name + ".so");
    char* function = static_cast<char*>(dlsym(module, name.c_str()));
    Dl_info info{};
    ASSERT_EQ(ravix_dladdr(function + 2, &info), 1);
    EXPECT_EQ(info.dli_sname, name);
    EXPECT_EQ(info.dli_saddr, function);
    EXPECT_EQ(dsp_address(info.dli_fbase), get_module_load_address(module));
    char cut[8];
    EXPECT_EQ(ravix_get_skel_name(dsp_address(function), cut, sizeof(cut)), 1);
    EXPECT_EQ(cut, "./lib" + name.substr(0, 2));
    dlclose(module);
  }
  dlclose(top);

  Dl_info info{};
  ASSERT_EQ(dladdr(reinterpret_cast<void*>(&dlopen), &info), 1);
  EXPECT_STREQ(info.dli_fname, "_rtld_anonymous");
  EXPECT_STREQ(info.dli_sname, "dlopen");
  EXPECT_EQ(dladdr(dsp_pointer(16), &info), 0);
}

TEST_F(Query, AModuleWithBothHashTablesHasEachSymbolOnce) {
  void* right = open("libright.so");
  const uint32_t chain_count = Image::named("libright.so").table<uint32_t>(elf::Tag::Hash)[1];
  EXPECT_EQ(static_cast<const rtld_obj*>(right)->symtab.symbols.size(), chain_count);
  dlclose(right);
}

TEST_F(Query, ASplitModuleHasASizeButNoSingleAddress) {
  void* module = open("libsplit3.so");
  uint32_t answer = 0;
  EXPECT_EQ(dlinfo(module, RTLD_DI_LOAD_ADDRESS, &answer), -1);
  EXPECT_STREQ(dlerror(), "can't calc load address, elf split into multiple blocks");
  EXPECT_EQ(dlinfo(module, RTLD_DI_LOAD_SIZE, &answer), 0);
  const elf::Phdr last = Image::named("libsplit3.so").segment(elf::SegmentType::Load, 2);
  EXPECT_EQ(answer, ((last.p_vaddr + last.p_memsz + 0xfff) & ~0xfffu) + 0x1000);
  EXPECT_EQ(dlinfo(module, 5, &answer), -1);
  dlclose(module);
}

TEST_F(Query, EachCallRefusesABadArgumentWithItsReason) {
  void* leaf = open("libleaf.so");
  ASSERT_NE(leaf, nullptr) << dlerror();
  uint32_t answer = 7;
  Dl_info info{};
  const tls_index unknown_module = {.module = 99, .offset = 0};
  void* const never_opened = &answer;
  char expected_handle_text[64];
  // The shell prints a pointer as eight upper-case digits.
  snprintf(expected_handle_text, sizeof(expected_handle_text), "invalid shared object handle %08X",
           dsp_address(never_opened));

  const struct {
    std::function<bool()> refuses;
    std::string reason;
  } cases[] = {
      {[] { return dlopen(nullptr, RTLD_NOW) == nullptr; },
       "Must supply a name when loading a module"},
      {[&] { return dlsym(leaf, nullptr) == nullptr; }, "invalid name passed to dlsym"},
      {[&] { return dlinfo(leaf, RTLD_DI_LAYOUT, nullptr) == -1; },
       "NULL output pointer in dlinfo"},
      {[&] { return dlinfo(leaf, 5, &answer) == -1 && answer == 7; }, "unrecognized request"},
      {[&] { return dladdr(nullptr, &info) == 0; }, "NULL shared object address or info"},
      {[&] { return dlclose(never_opened) == -1; }, expected_handle_text},
      {[&] { return __tls_get_addr(&unknown_module) == nullptr; },
       "Module for TLS index 99 missing"},
      {[&] {
         __dl_cxa_refcount(dlsym(leaf, "leaf"), 2);
         return static_cast<const rtld_obj*>(leaf)->pending_destructors == 0;
       },
       "Reference count input error, delta out of range"},
  };
  for (const auto& [refuses, reason] : cases) {
    _rtld_error_clear();
    EXPECT_TRUE(refuses()) << reason;
    EXPECT_EQ(dlerror(), reason);
  }
  EXPECT_TRUE(log->contains("Module not found 99"));

  // A PD whose host cannot hand over buffers refuses them without recording a reason.
  _rtld_error_clear();
  const uint32_t caps = std::exchange(g_mcdm_caps, 1);
  EXPECT_EQ(dlopenbuf("libleaf.so", &answer, sizeof(answer), RTLD_NOW), nullptr);
  g_mcdm_caps = caps;
  EXPECT_STREQ(dlerror(), "unknown error");
  EXPECT_TRUE(log->contains("dlopenbuf: received MCDM Caps 1, dlopenbuf not supported"));
  dlclose(leaf);
}

TEST_F(Query, TheStateLogListsTheModulesOrSaysThatTheyDoNotFit) {
  void* left = open("libleft.so");
  char text[512] = {};
  ProcessStateLog state = {.buffer = text, .capacity = sizeof(text)};
  EXPECT_EQ(rtld_update_process_state_log(&state), 0);
  EXPECT_THAT(text, testing::MatchesRegex(
                        "-{23} List of shared objects -{23}\\*"
                        "./libleft.so \\(refcount 1, dl refcount 1\\)\\*"
                        "  Segment\\[0\\]: Base=0x[0-9A-F]{8}, Size=0x[0-9A-F]+000\\*"
                        "./libleaf.so \\(refcount 1, dl refcount 0\\)\\*  Segment[^*]*\\*"));

  state = {.buffer = text, .capacity = state.used};
  EXPECT_EQ(rtld_update_process_state_log(&state), OMN_ERR_BUFFERTOOSMALL);
  dlclose(left);
}

}  // namespace
}  // namespace ravix::test
