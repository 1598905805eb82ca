// The operations on the process record that no request of the application leads to.
#include <atomic>

#include "doubles.h"
#include "fd_maps.h"
#include "shell_mapping.h"
#include "static_maps.h"
#include "support/kavo_threads.h"

namespace ravix::test {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr int kFd = 7;

class Registry : public InvokeTest {
 protected:
  // The tests look page(1) up again at address_of(kPage) and page(2) at address_of(2 * kPage), so
  // entries with different numbers never overlap.
  static PageEntry page(uint32_t number) { return {make_iova(number * kPage, 1), kPage}; }

  // An ASSERT cannot stand in a function that returns a value, so a failed create is reported here
  // and the test runs on with whatever address is left, 0 if none was written.
  uint64_t create(MapKind kind, PageEntry entry) {
    uint64_t address = 0;
    EXPECT_EQ(ravix_invoke_mmap_create(*proc, kNoFd, kind, 0, {&entry, 1}, &address), OMN_SUCCESS);
    return address;
  }

  // Registers first, because the mapping is made for a descriptor that already has a record. The
  // record ends up with a registration and one FdUser::MapRequest user, which the tests drop
  // separately. A failed ASSERT leaves only this helper, not the test that called it.
  void register_and_map(int fd, PageEntry entry) {
    ASSERT_EQ(ravix_invoke_static_map_fd_alloc(*proc, fd, 0, entry.size, entry, RAVIX_MAP_FD,
                                               Registration::ByRequest),
              OMN_SUCCESS);
    uint64_t address = 0;
    ASSERT_EQ(ravix_invoke_fd_mmap_create(*proc, fd_mapping_for(fd, entry.size, kReadWrite, 0, 0),
                                          &address, FdUser::MapRequest),
              OMN_SUCCESS);
  }

  bool knows(int fd, uint64_t address) {
    FoundMap found{};
    return ravix_invoke_find_map(*proc, fd, address, 1, found) == OMN_SUCCESS;
  }
};

TEST_F(Registry, DestroyingTheProcessWritesItsMappingsBackAndKeepsTheHeapsRecords) {
  create(RAVIX_MAP_STATIC, page(1));
  create(RAVIX_MAP_STATIC_PRIVATE, page(2));
  register_and_map(kFd, page(3));
  // Page 4 is missing from the flushes expected below: the heap's mapping is neither written back
  // nor forgotten when the process goes.
  const uint64_t heap = create(RAVIX_MAP_HEAP, page(4));
  ravix_invoke_process_destroy(proc);
  EXPECT_THAT(cache_calls, UnorderedElementsAre(flush(address_of(kPage), kPage),
                                                flush(address_of(2 * kPage), kPage),
                                                flush(address_of(3 * kPage), kPage)));

  // The heap's address comes from the destroyed process, yet the new one can unmap it, which shows
  // that the record outlived its process.
  ASSERT_EQ(ravix_invoke_process_create(&proc), OMN_SUCCESS);
  EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, heap, kPage, nullptr), OMN_SUCCESS);
}

// The application's reference is its unmap request's to drop, on either list.
TEST_F(Registry, ReleasesDropOnlyWhatModulesTook) {
  for (const MapKind kind : {RAVIX_MAP_STATIC, RAVIX_MAP_HEAP}) {
    const uint32_t address = create(kind, {kPage, kPage});
    // Only the application's reference exists at this point, so a module's release is refused and
    // must not consume it.
    EXPECT_EQ(ravix_invoke_mmap_release(proc, address, kPage), OMN_ERR_MAPINUSE);
    EXPECT_EQ(ravix_invoke_mmap_addref(proc, address, kPage, kind), OMN_SUCCESS);
    // With a module's reference added, the application's unmap is refused too. The first release
    // below gives that reference back, the second finds none left, and only then does the same
    // unmap succeed.
    EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, address, kPage, nullptr), OMN_ERR_NOMAPPING);
    for (const int code : {OMN_SUCCESS, OMN_ERR_MAPINUSE})
      EXPECT_EQ(ravix_invoke_mmap_release(proc, address, kPage), code);
    EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, address, kPage, nullptr), OMN_SUCCESS);
    EXPECT_EQ(proc->static_count, 0u);
  }
}

// An address a plus UINT64_MAX wraps round to a - 1, so an end found by plain addition would seem
// to lie below the end of the mapping. UINT32_MAX does the same in 32-bit arithmetic. Every lookup
// has to refuse such a length.
TEST_F(Registry, ALengthThatWrapsCoversNothing) {
  for (const MapKind kind : {RAVIX_MAP_STATIC, RAVIX_MAP_HEAP}) {
    SCOPED_TRACE(kind);
    const uint32_t address = create(kind, {kPage, kPage});
    FoundMap found{};
    EXPECT_EQ(ravix_invoke_find_map(*proc, kNoFd, address, UINT64_MAX, found), OMN_ERR_NOMAPPING);
    EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, address, UINT64_MAX, nullptr), OMN_ERR_NOMAPPING);
    EXPECT_EQ(ravix_invoke_mmap_addref(proc, address, UINT32_MAX, kind), OMN_ERR_NOMAPPING);
    EXPECT_EQ(ravix_invoke_mmap_release(proc, address, UINT32_MAX), OMN_ERR_NOMAPPING);
    // The true length still works, so the refused calls changed nothing. It also frees the page,
    // which the next kind maps again.
    EXPECT_EQ(ravix_invoke_mmap_destroy(*proc, address, kPage, nullptr), OMN_SUCCESS);
  }
}

TEST_F(Registry, OfProtectedMapsMadeAtOnceOnlyOneIsKept) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> kept = 0;
    race(4, [&](int index) {
      // Each thread brings a page of its own, so a refusal comes from the limit of one protected
      // map and not from overlapping entries.
      const PageEntry entry = page(index + 1);
      uint64_t address = 0;
      const int code =
          ravix_invoke_mmap_create(*proc, kNoFd, RAVIX_MAP_PROTECTED, 0, {&entry, 1}, &address);
      EXPECT_THAT(code, testing::AnyOf(OMN_SUCCESS, OMN_ERR_ALREADYMAPPED));
      kept += code == OMN_SUCCESS;
    });
    ASSERT_EQ(kept, 1);
    // A new process starts without a protected map, so that the next round can race for it again.
    ravix_invoke_process_destroy(proc);
    ASSERT_EQ(ravix_invoke_process_create(&proc), OMN_SUCCESS);
  }
}

TEST_F(Registry, ADescriptorIsMatchedByItsNumberAlone) {
  register_and_map(kFd, page(1));
  register_and_map(kFd + 1, page(2));
  // The address belongs to the mapping of kFd, but the number decides: kFd + 1 loses its only
  // user. That is why freeing kFd is refused below while freeing kFd + 1 succeeds.
  EXPECT_EQ(ravix_invoke_fd_mmap_destroy(*proc, kFd + 1, address_of(kPage), 1, FdUser::MapRequest),
            0);
  EXPECT_EQ(ravix_invoke_static_map_fd_free(*proc, kFd), OMN_ERR_MAPINUSE);
  EXPECT_EQ(ravix_invoke_static_map_fd_free(*proc, kFd + 1), OMN_SUCCESS);
  // Here no descriptor is given and the range has to match. Offset 8 plus UINT64_MAX wraps to
  // offset 7, inside the page that is still mapped, and must not count as a match.
  EXPECT_EQ(ravix_invoke_fd_mmap_destroy(*proc, kNoFd, address_of(kPage) + 8, UINT64_MAX),
            OMN_ERR_NOMAPPING);
}

TEST_F(Registry, CallsThatBringOneDescriptorAtOnceShareOneRecord) {
  constexpr int kRounds = 30;
  constexpr int kCalls = 4;
  for (int round = 0; round < kRounds; ++round) {
    // All four threads of a round bring the same new descriptor. If two of them missed each
    // other's record, fd_count would pass 30 and some record would hold fewer than 4 calls.
    test::race(kCalls, [&](int) {
      EXPECT_EQ(ravix_invoke_static_map_fd_alloc(*proc, kFd + round, 0, kPage, page(1),
                                                 RAVIX_MAP_DMAHANDLE, Registration::ByCall),
                OMN_SUCCESS);
    });
  }
  EXPECT_EQ(proc->fd_count, uint32_t{kRounds});
  for (const fd_map& map : proc->live.fd_maps) EXPECT_EQ(map.held.calls, uint32_t{kCalls});
}

// A call's placeholder that the application completed as a mapped kind keeps its mapping after its
// last user. Once the registration goes, the placeholder stays for its call but names no mapping.
TEST_F(Registry, AKeptPlaceholderForgetsTheMappingThatWasFreed) {
  // The empty entry makes this a placeholder: the call knows the descriptor and a length, but no
  // pages yet. The request that follows supplies page(1) and maps it.
  ASSERT_EQ(ravix_invoke_static_map_fd_alloc(*proc, kFd, 0, kPage, {}, RAVIX_MAP_DMAHANDLE,
                                             Registration::ByCall),
            OMN_SUCCESS);
  register_and_map(kFd, page(1));
  // Address and length are 0, so the descriptor alone names the mapping. This was its last user,
  // yet the lookup below still finds the address.
  ASSERT_EQ(ravix_invoke_fd_mmap_destroy(*proc, kFd, 0, 0, FdUser::MapRequest), OMN_SUCCESS);
  FoundMap found{};
  ASSERT_EQ(ravix_invoke_find_map(*proc, kFd, 0, 0, found), OMN_SUCCESS);
  ASSERT_EQ(found.address, address_of(page(1).addr));

  EXPECT_EQ(ravix_invoke_static_map_fd_free(*proc, kFd), OMN_SUCCESS);
  EXPECT_THAT(mapped, testing::IsEmpty());
  // The record survives because the call still holds it. Its address is back to 0, while the
  // length kPage stays.
  ASSERT_EQ(ravix_invoke_find_map(*proc, kFd, 0, 0, found), OMN_SUCCESS);
  EXPECT_EQ(found.address, 0u);
  EXPECT_EQ(found.length, kPage);
}

// A packet of one buffer.
int packet_ref(invoke_process& proc, int fd, BufferRef operation) {
  // The empty last member is the buffer's place, which a successful lookup fills in.
  BufferUse use{fd, operation, {}};
  size_t at = 0;
  return ravix_invoke_static_map_fd_find(proc, {&use, 1}, nullptr, at);
}

// The registration that completed a call's placeholder is no packet's to drop.
TEST_F(Registry, APacketLeavesTheRegistrationOfACompletedPlaceholder) {
  ASSERT_EQ(ravix_invoke_static_map_fd_alloc(*proc, kFd, 0, kPage, {}, RAVIX_MAP_DMAHANDLE,
                                             Registration::ByCall),
            OMN_SUCCESS);
  register_and_map(kFd, page(1));
  // No packet has taken a reference, so there is nothing to drop. The registration and the call
  // must both still be counted afterwards.
  EXPECT_EQ(packet_ref(*proc, kFd, BufferRef::Drop), OMN_ERR_EXITING);
  const FdHolders& held = proc->live.fd_maps.front()->held;
  EXPECT_TRUE(held.registration);
  EXPECT_EQ(held.calls, 1u);
}

// A queue's hold keeps the mapping after its module has let it go. No holder lets go of what
// another took, and a refusal changes nothing.
TEST_F(Registry, EachHolderLetsGoOfItsOwnAlone) {
  ASSERT_EQ(ravix_invoke_static_map_fd_alloc(*proc, kFd, 0, kPage, page(1), RAVIX_MAP_FD_DELAYED,
                                             Registration::ByRequest),
            OMN_SUCCESS);
  uint64_t address = 0;
  ASSERT_EQ(
      ravix_invoke_fd_mmap_create(*proc, fd_mapping_for(kFd, kPage, kReadWrite, 0, 0), &address),
      OMN_SUCCESS);
  const auto reference = [&](BufferRef operation) { return packet_ref(*proc, kFd, operation); };
  // Registered and mapped, but nothing taken or held by a packet: each of the three ways to let go
  // is refused, although other holders exist.
  EXPECT_EQ(reference(BufferRef::Drop), OMN_ERR_EXITING);
  EXPECT_EQ(reference(BufferRef::Release), OMN_ERR_MAPINUSE);
  EXPECT_EQ(ravix_invoke_fd_mmap_put(*proc, kFd), OMN_ERR_MAPINUSE);
  ASSERT_EQ(reference(BufferRef::Hold), OMN_SUCCESS);
  ASSERT_EQ(reference(BufferRef::Take), OMN_SUCCESS);
  // Neither unmap may use up the Take or the Hold made above. The free that follows is therefore
  // still refused, and one Drop and one Release still succeed afterwards.
  for (int round = 0; round < 2; ++round)
    ASSERT_EQ(ravix_invoke_fd_mmap_destroy(*proc, kFd, address, kPage), OMN_SUCCESS);
  EXPECT_EQ(ravix_invoke_static_map_fd_free(*proc, kFd), OMN_ERR_MAPINUSE);

  // One Take allows exactly one Drop, and one Hold exactly one Release; each repeat gets its own
  // refusal code. Once both are gone, the registration can be freed and the mapping disappears.
  for (const auto& [operation, code] : {std::pair{BufferRef::Drop, OMN_SUCCESS},
                                        {BufferRef::Drop, OMN_ERR_EXITING},
                                        {BufferRef::Release, OMN_SUCCESS},
                                        {BufferRef::Release, OMN_ERR_MAPINUSE}})
    EXPECT_EQ(reference(operation), code);
  EXPECT_EQ(ravix_invoke_static_map_fd_free(*proc, kFd), OMN_SUCCESS);
  EXPECT_THAT(mapped, testing::IsEmpty());
  EXPECT_EQ(proc->fd_count, 0u);
}

// A packet's references take effect together or not at all: its second drop of one reference, an
// unknown buffer after a take, or a check that refuses leaves every count as it was.
TEST_F(Registry, APacketsReferencesTakeEffectTogetherOrNotAtAll) {
  constexpr int kOther = kFd + 1;
  register_and_map(kFd, page(1));
  ASSERT_EQ(packet_ref(*proc, kFd, BufferRef::Take), OMN_SUCCESS);
  // Accepts the buffer at index 0 and refuses the one at index 1, so the refusal comes after an
  // earlier use has already been accepted.
  const BufferUseCheck refuses{[](void*, size_t index, const BufferPlace&) {
                                 return index == 1 ? OMN_ERR_BADPARM : OMN_SUCCESS;
                               },
                               [](void*) { return OMN_SUCCESS; }, nullptr};
  struct Case {
    std::array<BufferUse, 2> uses;
    const BufferUseCheck* check;
    int code;
    size_t at;
  };
  // In each case the first use is valid by itself and the second fails, so `at` is 1. In the first
  // case one reference is taken: the first Drop would bring it to 0, and the second finds none.
  for (const Case& packet : {Case{{{{kFd, BufferRef::Drop, {}}, {kFd, BufferRef::Drop, {}}}},
                                  nullptr,
                                  OMN_ERR_EXITING,
                                  1},
                             Case{{{{kFd, BufferRef::Lend, {}}, {kOther, BufferRef::Take, {}}}},
                                  nullptr,
                                  OMN_ERR_NOMAPPING,
                                  1},
                             Case{{{{kFd, BufferRef::Drop, {}}, {kFd, BufferRef::Query, {}}}},
                                  &refuses,
                                  OMN_ERR_BADPARM,
                                  1}}) {
    // The lookup writes into the uses, and the case is const, so it gets a copy.
    std::array uses = packet.uses;
    size_t at = 0;
    EXPECT_EQ(ravix_invoke_static_map_fd_find(*proc, uses, packet.check, at), packet.code);
    EXPECT_EQ(at, packet.at);
    const FdHolders& held = proc->live.fd_maps.front()->held;
    EXPECT_EQ(std::tuple(held.taken, held.lent), std::tuple(1u, 0u));
  }
  // The same descriptor may appear twice in one packet. The Drop brings taken from 1 to 0 and the
  // Lend brings lent from 0 to 1.
  std::array uses{BufferUse{kFd, BufferRef::Drop, {}}, BufferUse{kFd, BufferRef::Lend, {}}};
  size_t at = 0;
  ASSERT_EQ(ravix_invoke_static_map_fd_find(*proc, uses, nullptr, at), OMN_SUCCESS);
  const FdHolders& held = proc->live.fd_maps.front()->held;
  EXPECT_EQ(std::tuple(held.taken, held.lent), std::tuple(0u, 1u));
  EXPECT_EQ(uses[1].place.length, kPage);
}

TEST_F(Registry, TheShellMapsOnlyWhatIsRegisteredAndOneHeader) {
  uint64_t address = 0;
  EXPECT_EQ(ravix_invoke_static_map_validate_and_map(*proc, kNoFd, page(1), 0, &address),
            OMN_ERR_NOMAPPING);
  ASSERT_EQ(ravix_invoke_static_map_add(*proc, kNoFd, RAVIX_MAP_STATIC, 0, page(1)), OMN_SUCCESS);
  ASSERT_EQ(ravix_invoke_static_map_validate_and_map(*proc, kNoFd, page(1), 0, &address), 0);
  EXPECT_EQ(ravix_invoke_validate_and_unmap(*proc, kNoFd, page(1), 0, address), OMN_SUCCESS);

  // With 4 KiB pages the header runs from 0xff0 to 0x1010, 16 bytes into the next page. Two whole
  // pages are mapped, and the recorded address keeps the offset within the first.
  const PageEntry header{page(2).addr + 0xff0, 32};
  ASSERT_EQ(ravix_invoke_premap_persistent_header(*proc, 1, header), OMN_SUCCESS);
  EXPECT_EQ(proc->header.address, address_of(header.addr));
  EXPECT_EQ(mapped.at(0).size, 2 * kPage);
  EXPECT_EQ(ravix_invoke_premap_persistent_header(*proc, 1, header), OMN_ERR_ALREADYMAPPED);
}

TEST_F(Registry, SettingsAreCheckedAndKeptApart) {
  for (const uint32_t attribute : {2, 3, 8, 32})
    EXPECT_EQ(ravix_set_cache_attr(proc, 0, attribute), OMN_ERR_BADATTRIBUTE);
  // Only selector 0 is set. Selector 1 must still read 7, the value it had before.
  ASSERT_EQ(ravix_set_cache_attr(proc, 0, 6), OMN_SUCCESS);
  std::array<uint8_t, 2> attributes{};
  for (const uint32_t selector : {0, 1})
    EXPECT_EQ(ravix_get_cache_attr(proc, selector, &attributes[selector]), OMN_SUCCESS);
  EXPECT_THAT(attributes, ElementsAre(6, 7));

  uint64_t physical = 0;
  create(RAVIX_MAP_PROTECTED, page(1));
  // The protected map starts at kPage, so the byte just below it has no physical address and the
  // first byte of the map does.
  EXPECT_EQ(ravix_invoke_mmap_get_cpz_phys(proc, kPage - 1, &physical), OMN_ERR_NOSUCH);
  EXPECT_EQ(ravix_invoke_mmap_get_cpz_phys(proc, kPage, &physical), OMN_SUCCESS);
  EXPECT_EQ(physical, page(1).addr);
}

}  // namespace
}  // namespace ravix::test
