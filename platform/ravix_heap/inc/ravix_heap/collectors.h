// The threads that give released memory back to the application processor.
#pragma once

namespace ravix {

// Stops the collectors of the user, LLC and general heaps, for the PD's exit.
void mem_gc_thread_disable();
// Starts the user heap's collector, unless it runs.
int gc_thread_enable();

// The same for the collector of the loader's pages, which the PD's exit leaves running.
void gc_thread_dl_disable();
int gc_thread_dl_enable();

}  // namespace ravix
