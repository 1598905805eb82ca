// What the table compares. Each measurement sets up all that it needs, a PD of its own included,
// and warms it up before the clock starts. One that finds a wrong result throws.
#pragma once

#include <benchmark/benchmark.h>

namespace ravix::bench {

using benchmark::State;

// A bare futex round trip between two processes.
void futex_floor(State& state);

void call_empty(State& state);
void call_poll(State& state);
void call_copied_4k(State& state);
void call_shared_1m(State& state);
void call_reverse(State& state);
void call_four_threads(State& state);
void call_one_thread(State& state);

void queue_packet(State& state);

void heap(State& state);
void heap_of_glibc(State& state);

void sha256_of_shell(State& state);
void sha256_of_openssl(State& state);
void load(State& state);
void load_by_glibc_and_openssl(State& state);

// Prints the resident size of a PD that has a module open and nothing to do, and its use of the
// CPU.
void report_idle_pd();

}  // namespace ravix::bench
