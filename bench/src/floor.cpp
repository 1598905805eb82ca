/*
 * Times a round trip between two processes that pass a turn through one shared word and sleep on a
 * futex while the other has it. The parent gives the turn to a forked child, which hands it
 * straight back. The page is mapped before the fork, so that both see the same word.
 */
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "chip/futex.h"
#include "session.h"

namespace ravix::bench {
namespace {

enum Turn : uint32_t { kParent, kChild };

void give_turn(std::atomic<Turn>& turn, Turn to) {
  turn.store(to);
  chip::futex_wake(&turn, 1, chip::FutexScope::Shared);
}

// The futex sleeps only if the word still equals `theirs`, so a turn given just after the load is
// not missed. The loop covers wakes without a change.
void wait_out(std::atomic<Turn>& turn, Turn theirs) {
  while (turn.load() == theirs) chip::futex_sleep(&turn, theirs, chip::FutexScope::Shared);
}

[[noreturn]] void echo(std::atomic<Turn>& turn) {
  // The loop below never ends, so the kernel is asked to kill the child should the parent die
  // first.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  while (true) {
    wait_out(turn, kParent);
    give_turn(turn, kParent);
  }
}

}  // namespace

// The scheduler places the two processes, as it does the application and its PD.
void futex_floor(State& state) {
  void* const page =
      mmap(nullptr, sizeof(Turn), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  require(page != MAP_FAILED, "a page can be shared");
  auto& turn = *new (page) std::atomic<Turn>(kParent);

  const pid_t child = fork();
  require(child >= 0, "a process can be made");
  if (child == 0) echo(turn);

  time_each(state, [&] {
    give_turn(turn, kChild);
    wait_out(turn, kChild);
  });

  kill(child, SIGKILL);
  // Reaps the killed child, which would otherwise stay a zombie.
  waitpid(child, nullptr, 0);
  munmap(page, sizeof(Turn));
}

}  // namespace ravix::bench
