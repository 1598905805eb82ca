/*
 * Hands out the PD's addresses from one reserved window and keeps the books on what is mapped
 * there. A mapping takes addresses from the window or from a reservation, has a memory file mapped
 * over them, and on its end gives them back as inaccessible pages. The purpose of a mapping
 * decides which file it shows: the one shared with the application or the PD's own. The methods
 * called from outside take `mutex_`, and the helpers from owner_of() on expect it to be held. The
 * free functions at the end forward to the single AddressSpace, several of them after rounding to
 * whole pages.
 */
#include "kavo_host/address_space.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "address_space_state.h"
#include "dsp_ptr.h"
#include "immortal.h"
#include "kavo_host/boot.h"
#include "wire/iova.h"

namespace ravix::kavo_host {
namespace {

// Above the host's randomised brk heap, and below AddressSanitizer's shadow.
constexpr chip::Extent kWindow{0x5000'0000, 0x2fff'0000};

// How the DSP's own memory is divided.
constexpr chip::Extent kIslandMemory{chip::kDspMemory.address, 8 << 20};
constexpr chip::Extent kPreloadMemory{kIslandMemory.address + kIslandMemory.size, 32 << 20};
// Takes what the other two leave: island memory starts at 0x1000'0000, preload memory at
// 0x1080'0000, and this part runs from 0x1280'0000 to 0x2000'0000.
constexpr chip::Extent kDefaultMemory{
    kPreloadMemory.address + kPreloadMemory.size,
    chip::kDspMemory.size - kIslandMemory.size - kPreloadMemory.size};

// The PD's own memory file: the DSP's memory, and beyond it a page for each of the application's,
// which backs that page while the PD borrows it for its own use.
constexpr chip::Extent kOwnMemory{
    chip::kDspMemory.address,
    chip::kAppsMemory.address + chip::kAppsMemory.size - chip::kDspMemory.address};

constexpr int kAnonymous = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

int host_protection(uint32_t perm) {
  return (perm & KAVO_PERM_READ ? PROT_READ : 0) | (perm & KAVO_PERM_WRITE ? PROT_WRITE : 0) |
         (perm & KAVO_PERM_EXECUTE ? PROT_EXEC : 0);
}

// Comparing the result with the wanted address catches a failed call and also a mapping put
// elsewhere, which a kernel that does not know MAP_FIXED_NOREPLACE may do.
bool map_anonymous(uint32_t address, uint64_t size, int protection, int placement = MAP_FIXED) {
  return mmap(dsp_pointer(address), size, protection, kAnonymous | placement, -1, 0) ==
         dsp_pointer(address);
}

// Both addresses are compared as physical ones, so memory lent under one stream id is recognised
// under another. The ranges are half-open: a mapping that ends at 0x2000'2000 does not meet an
// extent that starts there.
bool maps_any_of(const Mapping& mapping, chip::Extent extent) {
  const uint64_t mapped = iova_physical(mapping.iova);
  const uint64_t start = iova_physical(extent.address);
  return mapping.iova != 0 && mapped < start + extent.size && start < mapped + mapping.size;
}

// Mappings of the application's memory, which it may ask to take back.
bool is_applications(Purpose purpose) {
  return purpose == Purpose::Borrowed || purpose == Purpose::Lent || purpose == Purpose::Record ||
         purpose == Purpose::BorrowedRecord;
}

bool is_record(Purpose purpose) {
  return purpose == Purpose::Record || purpose == Purpose::BorrowedRecord;
}

}  // namespace

// Rounds the start down and the end up. With 4 KiB pages, 8 bytes at 0x2000'0ffc become 0x2000
// bytes at 0x2000'0000, because they touch two pages.
chip::Extent whole_pages(chip::Extent range) {
  constexpr uint64_t kOffsetMask = KAVO_PAGE_SIZE - 1;
  // A size that no window could hold stays too large, instead of wrapping to a small one.
  const uint64_t size = std::min(range.size, uint64_t{1} << 32) + (range.address & kOffsetMask);
  return {range.address & ~kOffsetMask, (size + kOffsetMask) & ~kOffsetMask};
}

AddressSpace::AddressSpace()
    : own_(chip::Ram::create(kOwnMemory, "ravix-pd-memory")), window_(kWindow) {
  // MAP_FIXED_NOREPLACE makes this fail if something already lives in the window, where plain
  // MAP_FIXED would silently replace it. Later mappings may use MAP_FIXED because the window is
  // then the PD's.
  if (!map_anonymous(kWindow.address, kWindow.size, PROT_NONE, MAP_FIXED_NOREPLACE)) {
    throw std::system_error(errno, std::generic_category(), "cannot reserve the PD's addresses");
  }
  pools_[kDefaultPool].release(kDefaultMemory);
  pools_[kIslandPool].release(kIslandMemory);
  pools_[kPreloadPool].release(kPreloadMemory);
}

uint32_t AddressSpace::reserve(uint64_t size, uint32_t requested) {
  const std::lock_guard lock(mutex_);
  // A reservation must come from the window itself, so reservations never nest.
  if (requested != 0 && &owner_of(requested) != &window_) return 0;
  const uint32_t address = take_addresses(size, requested);
  if (address != 0) {
    // The reservation starts with all its addresses unmapped. Mappings requested inside it draw on
    // this allocator, and the window no longer offers the range.
    reservations_.emplace(address, Reservation{size, chip::ExtentAllocator({address, size})});
  }
  return address;
}

uint32_t AddressSpace::map_private(uint64_t size) {
  const std::lock_guard lock(mutex_);
  const uint32_t address = take_addresses(size, 0);
  if (address == 0) return 0;
  if (!map_anonymous(address, size, PROT_READ | PROT_WRITE)) {
    // With no requested address the range came from the window, so it goes back there and not to a
    // reservation.
    window_.release({address, size});
    return 0;
  }
  Entry entry;
  entry.address = address;
  entry.size = static_cast<uint32_t>(size);
  entry.serial = ++last_serial_;
  mappings_.emplace(address, entry);
  return address;
}

uint32_t AddressSpace::map_physical(chip::Extent extent, uint32_t perm, uint32_t requested,
                                    Purpose purpose, std::optional<int32_t> record) {
  const std::lock_guard lock(mutex_);
  Entry entry;
  entry.purpose = purpose;
  entry.record = record;
  return place(extent, perm, requested, entry);
}

uint32_t AddressSpace::map_from_pool(Pool pool, uint64_t size, uint32_t perm, uint32_t requested,
                                     uint64_t preferred, bool& pool_is_full) {
  const std::lock_guard lock(mutex_);
  chip::ExtentAllocator& memory = pools_[pool];
  // `preferred` is only a wish: unless all of that range is free, the lowest range that fits is
  // taken.
  const std::optional<uint64_t> iova =
      memory.claim({preferred, size}) ? preferred : memory.allocate(size);
  // Tells the caller which resource ran out. A result of 0 with this flag false means that the
  // pool had memory, but the addresses or the mapping failed.
  pool_is_full = !iova;
  if (!iova) return 0;
  Entry entry;
  entry.pool = pool;
  // Memory from kHlosPool is the application's, so a request to take it back finds the mapping and
  // is told that it is kept.
  entry.purpose = pool == kHlosPool ? Purpose::Borrowed : Purpose::Own;
  const uint32_t address = place({*iova, size}, perm, requested, entry);
  if (address == 0) memory.release({*iova, size});
  return address;
}

bool AddressSpace::unmap(chip::Extent range) {
  const std::lock_guard lock(mutex_);
  return end_range(range);
}

bool AddressSpace::unmap_containing(uint32_t address) {
  const std::lock_guard lock(mutex_);
  const Entry* entry = entry_at(address);
  // False also for a mapping that has already been ended and waits for its last hold, since
  // end_range() passes over it.
  return entry && end_range({entry->address, entry->size});
}

bool AddressSpace::unmap_record(int32_t fd, uint32_t address, uint64_t size) {
  const std::lock_guard lock(mutex_);
  // The address may point anywhere into the first page, as a buffer's start does. An address in a
  // later page finds no entry and is refused.
  const auto found = mappings_.find(address & ~(KAVO_PAGE_SIZE - 1));
  if (found == mappings_.end()) return false;
  const Entry& entry = found->second;
  if (entry.record != fd || entry.ended) return false;
  // Measures from the address and not from the page: with a mapping of 0x2000 bytes and an address
  // 0x10 into it, at most 0x1ff0 bytes fit.
  if (size > entry.size - (address - entry.address)) return false;
  end(found);
  return true;
}

std::optional<TakeBack> AddressSpace::take_back_containing(uint32_t address) {
  const std::lock_guard lock(mutex_);
  auto found = mappings_.upper_bound(address);
  if (found == mappings_.begin()) return std::nullopt;
  const Entry& entry = (--found)->second;
  if (address - entry.address >= entry.size || !is_applications(entry.purpose)) {
    return std::nullopt;
  }
  return take_back(found);
}

std::vector<TakeBack> AddressSpace::take_back_physical(chip::Extent extent,
                                                       std::span<const uint32_t> spared) {
  const std::lock_guard lock(mutex_);
  std::vector<TakeBack> taken;
  for (auto item = mappings_.begin(); item != mappings_.end();) {
    // Taken first, because take_back() may erase the current entry. Other iterators of the map
    // stay valid.
    const auto next = std::next(item);
    const Entry& entry = item->second;
    const bool is_spared = std::ranges::find(spared, entry.address) != spared.end();
    if (is_applications(entry.purpose) && maps_any_of(entry, extent) && !is_spared) {
      taken.push_back(take_back(item));
    }
    item = next;
  }
  return taken;
}

Use AddressSpace::use(uint32_t address) {
  const std::lock_guard lock(mutex_);
  const auto found = mappings_.find(address);
  // Only the exact start of a mapping will do. A mapping that has been ended gets no new holds, so
  // its count can only fall and its release is sure to come once the holds are let go.
  if (found == mappings_.end() || found->second.ended) return {};
  ++found->second.uses;
  return {address, found->second.size, found->second.serial};
}

// The hold covers every part that its mapping was cut into meanwhile: none of them can have gone.
void AddressSpace::end_use(const Use& use) {
  const std::lock_guard lock(mutex_);
  auto item = mappings_.find(use.address);
  // The first part of a cut mapping keeps its serial, so the hold still finds it. A different
  // serial means a later mapping at the same address, whose count must not be touched.
  if (item == mappings_.end() || item->second.serial != use.serial) return;
  const uint64_t end_of_hold = uint64_t{use.address} + use.size;
  // A hold on 0x3000 bytes at 0x5000'0000, cut at 0x5000'1000 meanwhile, visits both parts and
  // lowers the count of each.
  while (item != mappings_.end() && item->first < end_of_hold) {
    const auto next = std::next(item);
    Entry& entry = item->second;
    // Once the count is 0, end() really releases a part that was ended during the hold.
    if (entry.uses != 0 && --entry.uses == 0 && entry.ended) end(item);
    item = next;
  }
}

bool AddressSpace::unreserve(uint32_t address) {
  const std::lock_guard lock(mutex_);
  const auto found = reservations_.find(address);
  if (found == reservations_.end()) return false;
  const chip::Extent range{address, found->second.size};
  // What stays in it would keep addresses that the window hands out again.
  const bool stays = std::any_of(
      mappings_.lower_bound(address), mappings_.lower_bound(address + range.size),
      [](const auto& item) { return is_record(item.second.purpose) || item.second.uses != 0; });
  // Decided before anything is changed, so a refusal leaves the reservation and its mappings
  // whole.
  if (stays) return false;
  // Must come before the reservation is erased: the mappings return their addresses to their
  // owner. With the reservation gone that would be the window, which would then get the same
  // addresses twice.
  end_range(range);
  reservations_.erase(found);
  window_.release(range);
  return true;
}

bool AddressSpace::protect(chip::Extent range, uint32_t perm) {
  const std::lock_guard lock(mutex_);
  // Steps from mapping to mapping to prove that the range has no gap. mprotect would succeed on
  // the window's inaccessible filler too, and so open addresses that nobody has taken.
  for (uint64_t next = range.address; next < range.address + range.size;) {
    const Entry* entry = entry_at(next);
    if (!entry) return false;
    next = entry->address + entry->size;
  }
  return mprotect(dsp_pointer(range.address), range.size, host_protection(perm)) == 0;
}

std::optional<Mapping> AddressSpace::find(uint32_t address) {
  const std::lock_guard lock(mutex_);
  const Entry* entry = entry_at(address);
  return entry ? std::optional<Mapping>(*entry) : std::nullopt;
}

size_t AddressSpace::mapping_count() {
  const std::lock_guard lock(mutex_);
  return mappings_.size();
}

size_t AddressSpace::ram_mapping_count(std::optional<chip::Extent> pages) {
  const std::lock_guard lock(mutex_);
  return std::ranges::count_if(mappings_, [&](const auto& item) {
    const Mapping& mapping = item.second;
    if (mapping.iova == 0) return false;
    // Compares device addresses as they were mapped, stream id included, unlike maps_any_of().
    return !pages || (mapping.iova < pages->address + pages->size &&
                      pages->address < mapping.iova + mapping.size);
  });
}

bool AddressSpace::add_to_pool(Pool pool, chip::Extent extent) {
  const std::lock_guard lock(mutex_);
  const chip::Extent physical{iova_physical(extent.address), extent.size};
  if (!may_borrow(physical)) return false;
  // `borrowed_` and `host_pages_` use an allocator as a set of pages: release() adds, claim()
  // removes and overlaps() tests. This set holds physical addresses, while the pool keeps the
  // extent as it was given, so that mappings made from it carry the same stream id.
  borrowed_.release(physical);
  pools_[pool].release(extent);
  return true;
}

bool AddressSpace::remove_from_pool(Pool pool, chip::Extent extent) {
  const std::lock_guard lock(mutex_);
  // Succeeds only if the whole extent lies free in the pool. Memory that a mapping took from the
  // pool is not free until that mapping is released, even if it was ended and is only held by a
  // call.
  if (!pools_[pool].claim(extent)) return false;
  static_cast<void>(borrowed_.claim({iova_physical(extent.address), extent.size}));
  return true;
}

void AddressSpace::reserve_for_host(chip::Extent extent) {
  const std::lock_guard lock(mutex_);
  host_pages_.release({iova_physical(extent.address), extent.size});
}

// Addresses inside a reservation are taken from it, and return to it.
chip::ExtentAllocator& AddressSpace::owner_of(uint32_t address) {
  auto found = reservations_.upper_bound(address);
  if (found == reservations_.begin()) return window_;
  auto& [start, reservation] = *--found;
  return address - start < reservation.size ? reservation.unmapped : window_;
}

uint32_t AddressSpace::take_addresses(uint64_t size, uint32_t requested) {
  // Without a request only the window is searched, so a reservation's addresses are used only by
  // those who ask for them.
  if (requested == 0) return static_cast<uint32_t>(window_.allocate(size).value_or(0));
  const bool taken =
      requested % KAVO_PAGE_SIZE == 0 && owner_of(requested).claim({requested, size});
  return taken ? requested : 0;
}

// The application may lend only pages that are its own to give: none that a pool holds already,
// that a mapping shows, or that the host uses.
bool AddressSpace::may_borrow(chip::Extent physical) {
  const bool mapped = std::ranges::any_of(
      mappings_, [&](const auto& item) { return maps_any_of(item.second, physical); });
  return !mapped && !borrowed_.overlaps(physical) && !host_pages_.overlaps(physical);
}

// None when the memory cannot be mapped for that purpose. What the PD borrows for its own use is
// never shared: not by the mapping made for it, nor by any other. What the host maps outside the
// window, as the channel, is no buffer of the application's either.
const chip::Ram* AddressSpace::backing_of(chip::Extent extent, Purpose purpose) {
  const chip::Extent physical{iova_physical(extent.address), extent.size};
  switch (purpose) {
    case Purpose::Own:
    case Purpose::Borrowed:
      return &own_;
    case Purpose::BorrowedRecord:
      // may_borrow() also refuses a second loan of the same page, so each page enters `borrowed_`
      // once and can be removed when its loan ends.
      return chip::is_application_memory(extent) && may_borrow(physical) ? &own_ : nullptr;
    case Purpose::Host:
      // An address outside both memories gets this file too, but Ram::map() then refuses it and
      // place() returns 0.
      if (!chip::is_application_memory(extent)) return &own_;
      break;
    case Purpose::Lent:
    case Purpose::Record:
      if (!chip::is_application_memory(extent) || host_pages_.overlaps(physical)) return nullptr;
      break;
  }
  // A single borrowed page in the extent refuses all of it.
  return borrowed_.overlaps(physical) ? nullptr : &ram();
}

uint32_t AddressSpace::place(chip::Extent extent, uint32_t perm, uint32_t requested, Entry entry) {
  // The file is chosen before any address is taken, so a refusal here has nothing to undo.
  const chip::Ram* const backing = backing_of(extent, entry.purpose);
  if (!backing) return 0;
  const uint32_t address = take_addresses(extent.size, requested);
  if (address == 0) return 0;
  if (!backing->map(extent, host_protection(perm), dsp_pointer(address))) {
    // The owner may be a reservation, so the addresses go back through owner_of() and not straight
    // to the window.
    owner_of(address).release({address, extent.size});
    return 0;
  }
  // Marked only once the mapping stands, so that the failures above leave no page borrowed.
  // release() removes the mark.
  if (entry.purpose == Purpose::BorrowedRecord) {
    borrowed_.release({iova_physical(extent.address), extent.size});
  }
  entry.address = address;
  entry.size = static_cast<uint32_t>(extent.size);
  entry.iova = extent.address;
  // A fresh number for each mapping lets end_use() tell this one from an earlier one at the same
  // address.
  entry.serial = ++last_serial_;
  mappings_.emplace(address, entry);
  return address;
}

// Expects the lock. The application ends only what is its to end.
TakeBack AddressSpace::take_back(Entries::iterator item) {
  const Entry& entry = item->second;
  // Copies the mapping's data first, because end() may erase the entry. Only lent mappings go:
  // records and borrowed memory are reported as kept.
  const TakeBack taken{entry, entry.purpose != Purpose::Lent ? TakenBack::Kept
                              : entry.uses != 0              ? TakenBack::WhenUnused
                                                             : TakenBack::Removed};
  if (taken.outcome != TakenBack::Kept) end(item);
  return taken;
}

// Expects the lock. Every mapping ends here: one that a call uses stays as it is until the call
// lets go.
void AddressSpace::end(Entries::iterator item) {
  Entry& entry = item->second;
  if (entry.uses != 0) {
    // The entry stays in the map and its addresses stay taken, so nothing else can be placed there
    // while the call runs.
    entry.ended = true;
    return;
  }
  release(entry);
  mappings_.erase(item);
}

// Takes 64 bits because callers also pass the end of a range, which may lie beyond the last 32-bit
// address.
AddressSpace::Entry* AddressSpace::entry_at(uint64_t address) {
  if (address > UINT32_MAX) return nullptr;
  auto found = mappings_.upper_bound(static_cast<uint32_t>(address));
  if (found == mappings_.begin()) return nullptr;
  Entry& entry = (--found)->second;
  return address - entry.address < entry.size ? &entry : nullptr;
}

// A record is never cut: it ends whole, by unmap_record. The tail shares the head's holds.
void AddressSpace::split_at(uint64_t address) {
  // Changes the books only, not the pages. Cutting 0x4000 bytes at 0x5000'0000 at 0x5000'1000
  // leaves a head of 0x1000 and adds a tail of 0x3000, whose iova moves on by 0x1000. The tail
  // copies the pool and purpose too, so each part can be released alone.
  Entry* head = entry_at(address);
  if (!head || head->address == address || is_record(head->purpose)) return;
  const auto head_size = static_cast<uint32_t>(address - head->address);
  Entry tail = *head;
  tail.serial = ++last_serial_;
  tail.address += head_size;
  tail.size -= head_size;
  // An iova of 0 marks private memory and must stay 0.
  if (tail.iova != 0) tail.iova += head_size;
  head->size = head_size;
  mappings_.emplace(tail.address, tail);
}

bool AddressSpace::end_range(chip::Extent range) {
  if (range.address > UINT32_MAX) return false;
  const uint64_t end_of_range = range.address + range.size;
  // After cuts at both ends, each mapping that can be cut lies wholly inside or outside the range.
  // Ending the middle page of three thus makes three entries and ends one.
  split_at(range.address);
  split_at(end_of_range);
  bool ended = false;
  auto item = mappings_.lower_bound(static_cast<uint32_t>(range.address));
  while (item != mappings_.end() && item->first < end_of_range) {
    const auto next = std::next(item);
    if (!is_record(item->second.purpose) && !item->second.ended) {
      end(item);
      // Also set when a hold only delays the end. Gaps in the range are no error, but a range with
      // nothing to end gives false.
      ended = true;
    }
    item = next;
  }
  return ended;
}

// The window keeps the addresses, so that nothing of the host's can land there. What the PD had
// of its own memory is wiped: the next user gets zeros.
void AddressSpace::release(const Entry& entry) {
  // The pages become inaccessible before their addresses are offered again, so the next mapping
  // there cannot be overwritten by this one's cleanup.
  map_anonymous(entry.address, entry.size, PROT_NONE);
  owner_of(entry.address).release({entry.address, entry.size});
  const chip::Extent pages{entry.iova, entry.size};
  if (entry.pool) {
    // Unmapping alone would leave the bytes in the memory file. They are discarded before the pool
    // can hand out the pages again.
    own_.discard(pages);
    pools_[*entry.pool].release(pages);
  }
  if (entry.purpose == Purpose::BorrowedRecord) {
    own_.discard(pages);
    static_cast<void>(borrowed_.claim({iova_physical(entry.iova), entry.size}));
  }
}

AddressSpace& address_space() { return immortal<AddressSpace>(); }

uint32_t map_private(uint64_t size) {
  // A size of 0 stays 0, which the allocator refuses, so the result is 0.
  return address_space().map_private(whole_pages({0, size}).size);
}

uint32_t map_physical(chip::Extent extent, uint32_t perm, uint32_t requested) {
  return address_space().map_physical(whole_pages(extent), perm, requested, Purpose::Host);
}

uint32_t map_lent(chip::Extent extent, uint32_t perm, uint32_t requested) {
  return address_space().map_physical(whole_pages(extent), perm, requested, Purpose::Lent);
}

uint32_t map_record(chip::Extent extent, uint32_t perm, uint32_t requested, int32_t fd) {
  return address_space().map_physical(whole_pages(extent), perm, requested, Purpose::Record, fd);
}

uint32_t map_borrowed_record(chip::Extent extent, uint32_t perm, uint32_t requested, int32_t fd) {
  return address_space().map_physical(whole_pages(extent), perm, requested, Purpose::BorrowedRecord,
                                      fd);
}

void reserve_for_host(chip::Extent extent) {
  address_space().reserve_for_host(whole_pages(extent));
}

bool unmap_record(int32_t fd, uint32_t address, uint64_t size) {
  // The address goes in unrounded, since the method finds the first page itself and checks the
  // size from the exact address.
  return address_space().unmap_record(fd, address, size);
}

std::optional<Mapping> find_mapping(uint32_t address) { return address_space().find(address); }
bool unmap_containing(uint32_t address) { return address_space().unmap_containing(address); }
Use use(uint32_t address) { return address_space().use(address); }
void end_use(const Use& use) { address_space().end_use(use); }
std::optional<TakeBack> take_back_containing(uint32_t address) {
  return address_space().take_back_containing(address);
}
std::vector<TakeBack> take_back_physical(chip::Extent extent, std::span<const uint32_t> spared) {
  return address_space().take_back_physical(whole_pages(extent), spared);
}
size_t mapping_count() { return address_space().mapping_count(); }
size_t ram_mapping_count() { return address_space().ram_mapping_count(); }
size_t ram_mapping_count(chip::Extent pages) { return address_space().ram_mapping_count(pages); }

}  // namespace ravix::kavo_host
