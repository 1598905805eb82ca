// The PD's end of a queue, against an application that writes the shared words by hand.
#include <random>
#include <thread>

#include "interfaces/dspqueue_rpc.h"
#include "queue_test.h"

namespace ravix::test {
namespace {

using namespace queues;
using namespace dspqueue_rpc;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using Words = std::vector<uint32_t>;

// Offsets in the queue's page. The request ring ends where the mapping does.
constexpr uint32_t kRingSize = 128;
constexpr uint32_t kRequests = 4096 - kRingSize;
constexpr uint32_t kResponses = 0x100;
// Each state is three words: a position in bytes within its ring, a count of packets, and at +8 a
// word that tells whether that side is waiting.
constexpr uint32_t kRequestReader = 0x40, kRequestWriter = 0x60;
constexpr uint32_t kResponseReader = 0x80, kResponseWriter = 0xa0;
constexpr uint32_t kCount = 77;
// Also picks the queue's word in the state block, at 0x100 + 4 * 2 for requests read and 0x200 + 4
// * 2 for responses written.
constexpr uint32_t kIndex = 2;

// A reference with the first flag takes a reference on its buffer as the packet passes, one with
// the second drops one, and both together are refused.
constexpr uint32_t kRef = 0x04, kDeref = 0x08;

// Plays the application without apps::Queue: the tests store header, positions and packets in
// page_ themselves, register it through rpc_, and drive the module's end through module_. Reads
// and writes don't block here, so each result follows from the words stored before the call.
class QueueFormat : public QueueTest {
 protected:
  // The order matters: block_ is mapped first, so that mappings_[0] is its mapping, and the header
  // must be in page_ before a test registers it. Creating a queue before kInitProcessState fails
  // with OMN_ERR_BADSTATE.
  void SetUp() override {
    start_module({.record_cache_calls = true});
    rpc_ = pd().open(kUri);
    block_ = mapped(1024);
    page_ = mapped(4096);
    lay_out();
    ASSERT_EQ(rpc_.call(kInitProcessState, block_.fd()), 0);
  }

  apps::Buffer mapped(size_t size) {
    apps::Buffer buffer = pd().allocate(size);
    mappings_.emplace_back(buffer, RAVIX_MAP_FD);
    return buffer;
  }

  void put(uint32_t offset, const Words& words) {
    std::ranges::copy(words, &page_.as<uint32_t>()[offset / 4]);
  }
  // A live view of the page and not a copy: a matcher sees the words as they are when it runs.
  std::span<uint32_t> get(uint32_t offset, size_t count) {
    return page_.as<uint32_t>().subspan(offset / 4, count);
  }

  // Fills 0x00 to 0x2c and nothing else, so it repairs a damaged header but leaves positions and
  // rings alone. The flags are at 0x08, the request ring's fields from 0x0c, the response ring's
  // from 0x1c, and the count at 0x2c.
  void lay_out() {
    put(0, {2, 0, 0, kRequests, kRingSize, kRequestReader, kRequestWriter, kResponses, kRingSize,
            kResponseReader, kResponseWriter, kCount});
  }
  int create(uint32_t index = kIndex) {
    return rpc_.call(kCreateQueue, index, page_.fd(), kCount, &id_);
  }
  void create_and_import() {
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(module_.call(kImport, id_, false), 0);
  }

  // Makes `words` all that the request ring holds.
  void request(const Words& words) {
    // The positions are set one word at a time, which keeps the packet counts and waiting words
    // behind them. The words must come to less than 128 bytes, since a writer position of 128 lies
    // outside the ring.
    put(kRequests, words);
    put(kRequestReader, {0});
    put(kRequestWriter, {static_cast<uint32_t>(words.size() * 4)});
  }
  void request_buffers(const std::vector<dspqueue_buffer>& buffers) {
    const auto count = static_cast<uint32_t>(buffers.size());
    // The length covers the header and 24 bytes for each reference, and the number of references
    // goes into bits 16 and up. Two buffers give 56 and 0x00020012. The last two words of a
    // reference are the low and high half of its 64-bit ptr.
    Words words{8 + 24 * count, 0x12 | count << 16};
    for (const dspqueue_buffer& each : buffers)
      words.insert(words.end(), {each.fd, each.size, each.offset, each.flags, 0, 0xabcd});
    request(words);
  }

  int module_writes(std::vector<uint8_t> message, std::vector<dspqueue_buffer> buffers = {},
                    uint32_t flags = 0) {
    return module_.call(kWrite, kNoBlock, flags, buffers, message);
  }
  // Has room for two references and 64 message bytes. A request with more is refused and stays in
  // the ring.
  int module_reads_all() {
    return module_.call(kRead, kNoBlock, read_buffers_, read_message_, &found_);
  }

  // Cancelling first keeps the wait from blocking when nothing was raised. One pending signal
  // gives 1 here and 0xffffffff in the nested call, hence true; a second signal would make the
  // nested call true and this one false.
  bool was_signalled() {
    uint32_t signal = 0;
    EXPECT_EQ(rpc_.call(kCancelWaitSignal), 0);
    EXPECT_EQ(rpc_.call(kWaitSignal, &signal), 0);
    if (signal == 0xffffffff) return false;
    EXPECT_EQ(signal, 1u);
    return !was_signalled();
  }

  apps::Buffer block_;
  apps::Buffer page_;
  // In order of mapping: the state block, the page, then what a test adds. Members are destroyed
  // in reverse, so rpc_ goes before the mappings and these before block_ and page_.
  std::vector<apps::Mapping> mappings_;
  apps::Handle rpc_;
  uint64_t id_ = 0;
  std::array<dspqueue_buffer, 2> read_buffers_{};
  std::array<uint8_t, 64> read_message_{};
};

TEST_F(QueueFormat, ResponsesAreTheseBytes) {
  create_and_import();
  const auto fd = static_cast<uint32_t>(block_.fd());
  // The length is 8 + 24 + 5 = 37, padded to 40 in the ring. The PD adds 0x10, 0x1 for a message
  // and 0x2 for references to the caller's 0x8000.
  ASSERT_EQ(module_writes({1, 2, 3, 4, 5}, {{fd, 6, 7, 0x100, 0x1122334455667788}}, 0x18000), 0);
  // The caller's 0x3 must not survive: with neither message nor references the packet says 0x10.
  // The top byte of the flags counts packets, so it is 1 here and 2 in the next.
  ASSERT_EQ(module_writes({}, {}, 0x3), 0);
  ASSERT_EQ(module_.call(kWakeEarly, 300, 0x200), 0);
  EXPECT_THAT(get(kResponses, 15),
              ElementsAreArray<uint32_t>({37, 0x00018013, fd, 6, 7, 0x100, 0x55667788, 0x11223344,
                                          0x04030201, 5, 8, 0x01000010, 12, 0x02000215, 300}));
  // 40 + 8 + 16 bytes: the early wake-up is 12 long, padded to 16, and counts as a packet.
  EXPECT_THAT(get(kResponseWriter, 3), ElementsAre(64, 3, 0));
  EXPECT_EQ(block_.as<uint32_t>()[0x200 / 4 + kIndex], 3u);
  EXPECT_EQ(stat(3), 3u);
  EXPECT_EQ(stat(4), 64u);

  // 16 bytes are left at the end. A packet of 24 wraps once the reader is beyond 24.
  put(kResponseWriter, {112});
  // Nine bytes make a packet of 17, padded to 24. Wrapped, it would bring the writer to 24, level
  // with the reader, and a full ring would look empty.
  put(kResponseReader, {24});
  const std::vector<uint8_t> nine{1, 0, 0, 0, 2, 0, 0, 0, 3};
  EXPECT_EQ(module_writes(nine), 0x204);
  put(kResponseReader, {32});
  ASSERT_EQ(module_writes(nine), 0);
  // The header is written at the old position too, which tells the reader that the packet itself
  // starts at 0.
  EXPECT_THAT(get(kResponses + 112, 4), ElementsAre(17, 0x03000011, 0, 0));
  EXPECT_THAT(get(kResponses, 5), ElementsAre(17, 0x03000011, 1, 2, 3));
  EXPECT_THAT(get(kResponseWriter, 2), ElementsAre(24, 4));
  EXPECT_EQ(module_writes({}), 0x204) << "the last word stays free";

  put(kResponseWriter, {112});
  ASSERT_EQ(module_writes({1}), 0);
  EXPECT_THAT(get(kResponseWriter, 2), ElementsAre(0, 5)) << "an exact fit does not wrap";
  // 113 + 8 = 121 pads to 128, the whole ring, so no amount of reading could make room: a bad
  // parameter and not 0x204.
  EXPECT_EQ(module_writes(std::vector<uint8_t>(113)), OMN_ERR_BADPARM);
  EXPECT_TRUE(logs("Packet size 121 too large for queue size 128"));
}

TEST_F(QueueFormat, RequestsAreReadFromTheseBytes) {
  create_and_import();
  EXPECT_EQ(module_reads(), 0x204);
  // Only 8 bytes are left at 120, so the header stands there and again at 0, where the packet
  // lies. The reader has 8 + 40 = 48 bytes to consume.
  put(kRequests + 120, {37, 0x00014013});
  put(kRequests, {37, 0x00014013, uint32_t(block_.fd()), 0, 0, 0, 0, 0xabcd, 0x04030201, 5});
  put(kRequestReader, {120});
  put(kRequestWriter, {40, 1});
  EXPECT_EQ(stat(1), 1u);
  EXPECT_EQ(stat(2), 48u);
  ASSERT_EQ(module_.call(kPeek, 0, &found_), 0);
  EXPECT_EQ(found_, (Summary{0x4013, 1, 5}));
  // Four bytes can't hold the five of the message. The request must stay, because the next read
  // expects to get it whole.
  EXPECT_EQ(module_.call(kRead, 0, {}, std::span(read_message_).first(4), &found_),
            OMN_ERR_BADPARM);

  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_EQ(found_, (Summary{0x4013, 1, 5}));
  EXPECT_THAT(std::span(read_message_).first(5), ElementsAre(1, 2, 3, 4, 5));
  // A size of 0 in the reference comes back as the whole buffer, which is a page although 1024
  // bytes were asked for.
  EXPECT_EQ(read_buffers_[0].size, 4096u);
  // The upper half of ptr passes through as sent, and the lower half becomes the address of the
  // buffer in the PD.
  EXPECT_EQ(read_buffers_[0].ptr, 0xabcd'00000000 | mappings_[0].address());
  EXPECT_THAT(get(kRequestReader, 3), ElementsAre(40, 1, 0));
  EXPECT_EQ(block_.as<uint32_t>()[0x100 / 4 + kIndex], 1u);

  request({24, 0x10, 0, 0, 0, 0});
  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_EQ(found_.message_length, 0u);
  EXPECT_THAT(get(kRequestReader, 1), ElementsAre(24)) << "unflagged bytes are skipped too";
}

TEST_F(QueueFormat, AnEarlyWakeUpIsConsumedAndPollsForItsDelay) {
  create_and_import();
  // Without a delay, or with one of 0, the read still polls for 1000. The huge delay is only
  // required to reach 2500. A length of 12 takes four words because of the padding.
  for (const auto& [packet, delay] : std::vector<std::pair<Words, uint64_t>>{
           {{8, 0x14}, 1000}, {{12, 0x15, 0, 0}, 1000}, {{12, 0x15, 0x7fffffff, 0}, 2500}}) {
    request(packet);
    EXPECT_EQ(module_reads(), 0x204);
    // The read finds no packet and returns 0x204, yet the wake-up has left the ring.
    EXPECT_EQ(stat(2), 0u);
    EXPECT_GE(stat(5), delay);
    EXPECT_EQ(stat(6), 1u);
  }
  // Asking for these two statistics resets them, so the loop's own queries have left both at 0.
  EXPECT_EQ(stat(5) + stat(6), 0u);

  // One that wraps, with a packet behind it.
  put(kRequests + 120, {12, 0x15});
  put(kRequests, {12, 0x15, 9, 0, 9, 0x711, 42, 0});
  put(kRequestReader, {120});
  put(kRequestWriter, {32});
  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_EQ(found_, (Summary{0x711, 0, 1}));
  EXPECT_EQ(read_message_[0], 42);
  EXPECT_EQ(stat(6), 0u);
}

TEST_F(QueueFormat, TellsItsSignallingLevelAndRefusesOtherStatistics) {
  for (const auto& [flags, level] : {std::pair{0u, 0u}, {1u, 100u}, {2u, 1000u}, {3u, 1000u}}) {
    put(8, {flags});
    // The flags serve as the index as well, which gives each of the four queues a slot of its own.
    ASSERT_EQ(create(flags), 0);
    ASSERT_EQ(module_.call(kImport, id_, false), 0);
    EXPECT_EQ(stat(7), level) << "flags " << flags;
  }
  for (const uint32_t unknown : {0u, 8u}) {
    uint64_t value = 0;
    EXPECT_EQ(module_.call(kStat, unknown, &value), OMN_ERR_BADPARM) << unknown;
  }
}

TEST_F(QueueFormat, WithWaitingCountersOnlyAWaitingPeerIsSignalled) {
  // Must precede the registration, as later changes to the flags have no effect.
  put(8, {1});
  create_and_import();
  for (const uint32_t waiting : {0, 1}) {
    // The application waits as the reader of responses here, and as the writer of requests below.
    // The PD should signal after its write in the one case and after its read in the other.
    put(kResponseReader + 8, {waiting});
    ASSERT_EQ(module_writes({}), 0);
    EXPECT_EQ(was_signalled(), waiting != 0);
    put(kRequestWriter + 8, {waiting});
    request({8, 0x10});
    ASSERT_EQ(module_reads(), 0);
    EXPECT_EQ(was_signalled(), waiting != 0);
  }
}

TEST_F(QueueFormat, ALifeCycleLeavesTheReferencesAsTheyWere) {
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(id_, 0x5'00000002u);
  EXPECT_EQ(create(), OMN_ERR_BADPARM);
  // In turn another index, an index beyond the 64 slots, and the right index with a different
  // upper half.
  for (const uint64_t unknown : {id_ + 1, id_ + 64, id_ + (uint64_t{1} << 32)}) {
    uint32_t imported;
    EXPECT_EQ(module_.call(kImport, unknown, false), int(0x8000040d));
    EXPECT_EQ(rpc_.call(kIsImported, unknown, &imported), OMN_ERR_BADPARM);
    EXPECT_EQ(rpc_.call(kDestroyQueue, unknown), OMN_ERR_BADPARM);
  }
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(module_.call(kImport, id_, true), 0);
    EXPECT_EQ(module_.call(kImport, id_, true), int(0x80000420));
    EXPECT_EQ(rpc_.call(kDestroyQueue, id_), OMN_ERR_BADPARM);
    // The one reference is the registration's: neither the import nor the refused second one has
    // added any.
    EXPECT_EQ(references_on(page_), 1);
    ASSERT_EQ(module_.call(kClose), 0);
    EXPECT_EQ(module_.call(kClose), OMN_ERR_BADPARM);
  }
  // The temporary handle closes at the end of the statement, while the queue is still registered
  // through rpc_. The queue must outlive that, as the next call destroys it.
  static_cast<void>(pd().open(kUri));
  EXPECT_THAT(pd().log(), HasSubstr("with queues present"));
  ASSERT_EQ(rpc_.call(kDestroyQueue, id_), 0);
  EXPECT_EQ(references_on(page_), 0);

  EXPECT_EQ(rpc_.call(kInitProcessState, block_.fd()), OMN_ERR_BADPARM);
  EXPECT_EQ(references_on(block_), 1);
  ASSERT_EQ(rpc_.close(), 0);
  EXPECT_EQ(references_on(block_), 0);

  rpc_ = pd().open(kUri);
  const size_t cache_calls = pd().journal().all<root::CacheCall>().size();
  EXPECT_EQ(rpc_.call(kSignal), 0);
  EXPECT_EQ(pd().journal().all<root::CacheCall>().size(), cache_calls)
      << "there is no state block to look at";
  EXPECT_EQ(create(), OMN_ERR_BADSTATE);
  // A failed initialization leaves the handle without a state block, so that the next call can
  // still supply one.
  EXPECT_EQ(rpc_.call(kInitProcessState, 999), int(0x80000448));
  EXPECT_EQ(rpc_.call(kInitProcessState, block_.fd()), 0);
}

TEST_F(QueueFormat, ABadRegistrationIsRefused) {
  // Each row damages one word. The larger values are chosen to wrap: 0xffffff80 + 128 and
  // 0xffffff00 + 0x100 are both 0 in 32 bits. A state at 4088 ends at 4100, past the page, while
  // 0x104 and 124 are not multiples of 8.
  const struct {
    uint32_t offset, value;
    int code;
  } headers[] = {
      {0x00, 3, OMN_ERR_UNSUPPORTED},      {0x08, 4, OMN_ERR_UNSUPPORTED},
      {0x2c, 78, OMN_ERR_BADSTATE},        {0x0c, kRequests + 8, OMN_ERR_BADPARM},
      {0x0c, 0xffffff80, OMN_ERR_BADPARM}, {0x1c, 0x104, OMN_ERR_BADPARM},
      {0x10, 0, OMN_ERR_BADPARM},          {0x20, 124, OMN_ERR_BADPARM},
      {0x20, 0xffffff00, OMN_ERR_BADPARM}, {0x14, 4088, OMN_ERR_BADPARM},
      {0x18, 0x62, OMN_ERR_BADPARM},       {0x24, 0xfffffffc, OMN_ERR_BADPARM},
      {0x28, 4096, OMN_ERR_BADPARM},
  };
  for (const auto& each : headers) {
    put(each.offset, {each.value});
    EXPECT_EQ(create(), each.code) << each.offset << ": " << each.value;
    lay_out();
  }
  EXPECT_EQ(create(64), OMN_ERR_BADPARM);
  EXPECT_EQ(references_on(page_), 0);

  const auto configure = [&](uint32_t count, Words ids, std::vector<uint64_t> values) {
    return rpc_.call(kCreateQueue2, 0, page_.fd(), kCount, &id_, count, ids, values);
  };
  EXPECT_EQ(configure(1, {0}, {0}), OMN_ERR_BADPARM);
  EXPECT_EQ(configure(1, {2}, {1}), OMN_ERR_BADPARM);
  EXPECT_EQ(configure(2, {0, 1}, {5}), OMN_ERR_BADPARM);
  // Made by hand, since the typed call would send the true lengths. Three counts of 0x40000000 go
  // with empty arrays: times 4 or 8, they come to 0 in 32 bits.
  const Words wrapping{0, uint32_t(page_.fd()), kCount, 0x40000000, 0x40000000, 0x40000000};
  EXPECT_EQ(rpc_.call(10, {wrapping, {}, {}}, {id_}), OMN_ERR_BADPARM);
  EXPECT_EQ(configure(2, {0, 1}, {5, 0}), 0);
}

TEST_F(QueueFormat, ADamagedRequestIsRefusedAndLeftInPlace) {
  create_and_import();
  // 0xfffffff9 + 7 wraps to 0. In the row with reader 112, 32 bytes were written, but skipping the
  // 16 at the end leaves 16 for a packet of 24.
  const struct {
    uint32_t reader, writer, length, flags;
  } cases[] = {
      {4, 64, 8, 0x10},            // positions that are not aligned
      {0, 63, 8, 0x10},            //
      {0, 128, 8, 0x10},           // or outside the ring
      {0xfffffff8, 64, 8, 0x10},   //
      {0, 64, 7, 0x10},            // shorter than its header
      {0, 64, 31, 0x00010012},     // or than its references
      {0, 64, 65, 0x11},           // longer than what was written
      {0, 120, 0xfffffff9, 0x11},  // so long that the padding wraps
      {112, 16, 24, 0x11},         // too long only with the skipped tail
      {0, 64, 8, 0},               // not ready
      {0, 64, 10, 0x15},           // an early wake-up with a bad delay
      {0, 64, 32, 0x00010016},     // or with a reference
  };
  for (const auto& each : cases) {
    // Brings a bad position back to an aligned place in the ring, 0xfffffff8 to 120 for instance,
    // so that the test's own store stays within the page.
    put(kRequests + (each.reader % kRingSize & ~7u), {each.length, each.flags});
    put(kRequestReader, {each.reader});
    put(kRequestWriter, {each.writer});
    EXPECT_EQ(module_reads_all(), int(0x80000410)) << &each - cases;
    EXPECT_THAT(get(kRequestReader, 2), ElementsAre(each.reader, 0));
  }
}

TEST_F(QueueFormat, PacketsHaveLimitsHoweverLargeTheRings) {
  // The rings follow each other and the second ends at 0x22000, exactly where the mapping does.
  constexpr uint32_t kLargeRequests = 0x1000, kLargeResponses = 0x2000;
  page_ = mapped(0x22000);
  lay_out();
  put(0x0c, {kLargeRequests, 0x1000});
  put(0x1c, {kLargeResponses, 0x20000});
  create_and_import();

  // 8 + 64 * 24 + 65536 = 67080 bytes, about half of the ring. What refuses the next two writes is
  // therefore the limit on packets and not a lack of room.
  EXPECT_EQ(module_writes(std::vector<uint8_t>(65536), std::vector(64, reference_to(block_))), 0);
  EXPECT_EQ(module_writes(std::vector<uint8_t>(65537)), OMN_ERR_BADPARM);
  EXPECT_EQ(module_writes({}, std::vector(65, reference_to(block_))), OMN_ERR_BADPARM);
  EXPECT_EQ(stat(3), 1u);

  // The module has room for all 65, but the queue's own scratch has not.
  std::vector<dspqueue_buffer> room(65);
  // The helper request() would write at kRequests, which is not where this queue's ring is. 0x41
  // is 65 references.
  put(kLargeRequests, {8 + 24 * 65, 0x00410012});
  put(kRequestWriter, {8 + 24 * 65});
  EXPECT_EQ(module_.call(kRead, kNoBlock, room, {}, &found_), OMN_ERR_BADSTATE);
}

TEST_F(QueueFormat, OnlyTheQueueCountOfTheHeaderStillMatters) {
  create_and_import();
  // Eleven words reach up to 0x28 and spare the count at 0x2c. Reads and writes go on because the
  // PD uses the layout it took at registration.
  put(0, Words(11, 0xfffffff0));
  request({8, 0x10});
  EXPECT_EQ(module_writes({}), 0);
  EXPECT_EQ(module_reads(), 0);
  for (const uint32_t state : {kResponseReader, kResponseWriter}) {
    put(state, {kRingSize});
    EXPECT_EQ(module_writes({}), OMN_ERR_BADSTATE);
    put(state, {0});
  }

  // From here each use of the queue is refused, but the module can still close its end.
  put(0x2c, {kCount + 1});
  EXPECT_EQ(module_writes({}), OMN_ERR_BADSTATE);
  EXPECT_EQ(module_reads(), OMN_ERR_BADSTATE);
  ASSERT_EQ(module_.call(kClose), 0);
  EXPECT_EQ(module_.call(kImport, id_, false), int(0x8000040d));
  EXPECT_EQ(rpc_.call(kDestroyQueue, id_), OMN_ERR_BADPARM);
}

TEST_F(QueueFormat, ABadReferenceUndoesThoseBeforeIt) {
  create_and_import();
  const apps::Buffer data = mapped(4096);
  const dspqueue_buffer good = reference_to(data, kRef);
  const struct {
    dspqueue_buffer buffer;
    int on_write, on_read;
  } cases[] = {
      {{999, 0, 0, 0, 0}, OMN_ERR_NOMAPPING, OMN_ERR_NOMAPPING},
      {reference_to(page_, kDeref), OMN_ERR_EXITING, OMN_ERR_EXITING},  // the queue's own
      {reference_to(data, kRef | kDeref), OMN_ERR_BADPARM, OMN_ERR_BADPARM},
      {reference_to(data, kRef, 4, 0), OMN_ERR_BADPARM, OMN_ERR_BADSTATE},
      {reference_to(data, kRef, 1, 4096), OMN_ERR_BADPARM, OMN_ERR_BADSTATE},
      {reference_to(data, kDeref, 1, 4096), OMN_ERR_EXITING, OMN_ERR_EXITING},  // nothing to drop
      {reference_to(data, kRef, 0xffffffff, 2), OMN_ERR_BADPARM, OMN_ERR_BADSTATE},
  };
  // The good reference comes first, so it has been taken when the second one fails. Zero
  // references on data afterwards show that it was given back.
  for (const auto& each : cases) {
    EXPECT_EQ(module_writes({}, {good, each.buffer}), each.on_write);
    request_buffers({good, each.buffer});
    EXPECT_EQ(module_reads_all(), each.on_read);
    EXPECT_EQ(stat(2) + stat(4), 0u) << "the request is consumed, and no response was written";
    EXPECT_EQ(references_on(data), 0);
  }

  // Three references exceed the two slots, and the request stays. module_reads() then consumes it
  // and reports the number without taking any.
  request_buffers({good, good, good});
  EXPECT_EQ(module_reads_all(), OMN_ERR_BADPARM);
  ASSERT_EQ(module_reads(), 0);
  EXPECT_EQ(found_.num_buffers, 3u);
  EXPECT_EQ(references_on(data), 0) << "discarded references are not taken";
  request_buffers({good, good});
  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_EQ(references_on(data), 2);
}

TEST_F(QueueFormat, EachSideDoesItsOwnCacheWorkAndFlushesAllFromOneMebibyte) {
  create_and_import();
  const apps::Buffer data = mapped(1 << 20);
  const uint64_t address = mappings_.back().address();
  // As (offset, size, operation); a flush of the whole stream is {}.
  size_t seen = 0;
  // Returns only the work since the last call, as `seen` moves on each time. The unsigned
  // subtraction turns addresses below the buffer into huge offsets, so one comparison drops calls
  // for other memory on either side.
  const auto cache_work = [&] {
    const auto calls = pd().journal().all<root::CacheCall>();
    std::vector<Words> work;
    for (const auto& call : std::span(calls).subspan(std::exchange(seen, calls.size()))) {
      if (call.stream_id != 0) work.emplace_back();
      if (call.address - address < data.size())
        work.push_back({uint32_t(call.address - address), call.size, call.operation});
    }
    return work;
  };
  cache_work();

  // Bytes 40 to 69 touch the 32-byte lines from 32 to 95, hence (32, 64). With 0x10 | 0x80 the
  // writing side does operation 0 and the reading side 1, while 0xf0 gives 2 on both.
  const std::vector mixed{reference_to(data, 0x10 | 0x80, 40, 30), reference_to(data, 0xf0, 0, 1)};
  ASSERT_EQ(module_writes({}, mixed), 0);
  EXPECT_THAT(cache_work(), ElementsAre(Words{32, 64, 0}, Words{0, 32, 2}));
  request_buffers(mixed);
  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_THAT(cache_work(), ElementsAre(Words{32, 64, 1}, Words{0, 32, 2}));

  // 512 and 511 KiB together stay below 1 MiB and are worked range by range. Two halves reach it,
  // and one flush of the stream replaces both.
  const dspqueue_buffer half = reference_to(data, 0x40, 0, 512 << 10);
  request_buffers({half, reference_to(data, 0x40, 0, 511 << 10)});
  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_THAT(cache_work(), ElementsAre(Words{0, 512 << 10, 0}, Words{0, 511 << 10, 0}));
  request_buffers({half, half});
  ASSERT_EQ(module_reads_all(), 0);
  EXPECT_THAT(cache_work(), ElementsAre(Words{}));
}

TEST_F(QueueFormat, ScribblingWhileTheModuleWorksHarmsNothingElse) {
  create_and_import();
  // The words from 0x180 to 0xf80, between the two rings. The scribbler doesn't write there, so a
  // value other than 0 would come from the PD.
  const std::span untouched = get(kResponses + kRingSize, (kRequests - kResponses - kRingSize) / 4);
  std::jthread scribbler([&](std::stop_token stop) {
    for (std::minstd_rand random; !stop.stop_requested();) {
      const uint32_t states[] = {kRequestReader, kRequestWriter, kResponseReader, kResponseWriter};
      // Mostly multiples of 8 from 0 to 128, so many positions are plausible and the PD gets past
      // its first checks; one in eight is an arbitrary even number.
      const uint32_t word = random() % 8 == 0 ? random() * 2 : random() % 17 * 8;
      put(states[random() % 4], {word});
      put(kRequests + random() % 16 * 8, {uint32_t(random() % 140), uint32_t(random() & 0x30013)});
      // Covers the header up to 0x28 but not the count, since a changed count would have every
      // later call refused at once.
      put(random() % 11 * 4, {uint32_t(random())});
    }
  });
  for (int round = 0; round < 300; ++round) {
    module_reads_all();
    // The results don't matter, as the state may be damaged at any time. Bytes of 0xff make a
    // write outside the ring visible among the zeros.
    module_writes(std::vector<uint8_t>(round % 100, 0xff));
  }
  EXPECT_THAT(untouched, testing::Each(0));
}

}  // namespace
}  // namespace ravix::test
