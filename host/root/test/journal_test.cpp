/*
 * Exercises the journal: a ring in shared memory that JournalWriter fills through a file
 * descriptor and Journal reads. Some tests give the Journal a callback that sees the events as
 * they arrive, others ask it afterwards for what it kept. Between them they cover rival writers, a
 * reader that sleeps or is stuck, a flood, a writer killed halfway and memory full of nonsense.
 */
#include "root/journal.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <latch>
#include <random>
#include <thread>

#include "journal_writer.h"
#include "support/wait.h"

namespace ravix::root {
namespace {

TEST(Journal, ManyWritersLapTheRingAndEachKeepsItsOrder) {
  constexpr uint32_t kWriters = 4, kPackets = 3000, kBatch = 250;
  // The length changes with each number, so that records meet the ring's end at different places:
  // packet(1001) is "1001" and two dots.
  const auto packet = [](uint32_t number) {
    return std::to_string(number) + std::string(number % 999, '.');
  };
  std::array<uint32_t, kWriters> seen{};
  Journal journal([&](const Event& event) {
    const auto& [writer, bytes] = std::get<DebugPacket>(event);
    // Expects this writer's next number, so a lost, repeated or swapped packet fails here. An
    // unknown writer makes at() throw.
    EXPECT_EQ(bytes, packet(seen.at(writer)++));
  });
  JournalWriter writer(journal.fd());
  {
    // The threads join at the end of this block, so every packet has been written before finish().
    std::vector<std::jthread> threads;
    for (uint32_t id = 0; id < kWriters; ++id) {
      threads.emplace_back([&, id] {
        for (uint32_t number = 0; number < kPackets; ++number) {
          writer.write<DebugPacket>(id, packet(number));
          if (number % kBatch == 0) static_cast<void>(journal.votes());  // lets the reader catch up
        }
      });
    }
  }
  journal.finish();
  EXPECT_EQ(journal.dropped(), 0u);
  for (const uint32_t count : seen) EXPECT_EQ(count, kPackets);
}

TEST(Journal, ASleepingReaderWakesForEachEvent) {
  // Atomic because the callback does not run on the test's thread, which polls the count
  // meanwhile.
  std::atomic<int> seen = 0;
  Journal journal([&](const Event&) { ++seen; });
  JournalWriter writer(journal.fd());
  for (int count = 1; count <= 20; ++count) {
    writer.write<ConsoleText>("x");
    ASSERT_TRUE(test::eventually([&] { return seen == count; }));
    // The pauses grow from 150 µs to 3 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(150 * count));  // now napping, now asleep
  }
}

TEST(Journal, AStuckReaderCostsLinesButNeitherBlocksThePdNorLosesItsCrash) {
  // Holds the reader in its first callback. Declared before the journal, it is destroyed after it,
  // so the callback never waits on a dead latch.
  std::latch released(1);
  Journal journal([&](const Event&) { released.wait(); });
  JournalWriter writer(journal.fd());
  constexpr size_t kLines = 6000;
  const std::string line(1000, 'x');
  // These 6 MB must be accepted with nobody reading: if a write waited for the reader, the latch
  // below would never be released.
  for (size_t i = 0; i < kLines; ++i) writer.write<ConsoleText>(line);
  writer.write<CrashReport>(line);
  released.count_down();

  EXPECT_GT(journal.dropped(), 0u);
  // Each line is either kept or counted as dropped; none vanishes unseen.
  EXPECT_EQ(journal.all<ConsoleText>().size() + journal.dropped(), kLines);
  EXPECT_EQ(journal.all<CrashReport>().size(), 1u);
}

TEST(Journal, AFloodPushesOutOnlyTheOldestOfItsOwnKind) {
  Journal journal;
  JournalWriter writer(journal.fd());
  writer.write<ProcessName>("kept");
  // Ten texts of 1 MiB, each of a single letter that tells its age. Asking for the name after each
  // one shows at which text it was lost.
  for (char mark = 'a'; mark <= 'j'; ++mark) {
    writer.write<ConsoleText>(std::string(1 << 20, mark));
    ASSERT_EQ(journal.process_name(), "kept");
  }
  const auto texts = journal.all<ConsoleText>();
  EXPECT_NE(texts.front().text[0], 'a');
  EXPECT_EQ(texts.back().text[0], 'j');
}

TEST(Journal, EventsOutliveAPdThatWasKilledInMidWrite) {
  Journal journal;
  JournalWriter writer(journal.fd());
  EventRing ring(journal.fd());
  const pid_t pd = fork();
  if (pd == 0) {
    writer.write<ConsoleText>("before ");
    // Left unfinished on purpose: the reader must step over this record to reach "after".
    ring.begin(kEventKind<ConsoleText>, 4, EventRing::Rank::Routine)->append("unfinished", 10);
    writer.write<ConsoleText>("after");
    raise(SIGKILL);
  }
  ASSERT_EQ(waitpid(pd, nullptr, 0), pd);
  journal.finish();
  EXPECT_EQ(journal.console(), "before after");
}

TEST(Journal, ScribblesInTheSharedMemoryDoNotHarmTheReader) {
  Journal journal;
  journal.finish();
  struct stat file;
  ASSERT_EQ(fstat(journal.fd(), &file), 0);
  auto* words = static_cast<std::atomic<uint64_t>*>(
      mmap(nullptr, file.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, journal.fd(), 0));
  // Words that pass for headers and for lengths, both plausible and absurd.
  std::mt19937_64 random(1);
  // Every third word keeps only its top bit, bits 32 to 35 and the low five; the others are below
  // 64. The fixed seed makes each run the same.
  for (size_t at = 0; at < 20000; ++at) {
    words[at] = at % 3 ? random() % 64 : random() & 0x8000'000f'0000'001f;
  }
  words[0] = UINT64_MAX;
  // The reader must come to an end over such words, and finding events among them shows that it
  // did walk them.
  EXPECT_FALSE(journal.all<VoteDestroyed>().empty());
  munmap(words, file.st_size);
}

}  // namespace
}  // namespace ravix::root
