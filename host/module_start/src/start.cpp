// A module's DT_INIT and DT_FINI. The loader calls only those two, so they run the rest.
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using Function = void (*)();

struct ExitAction {
  ExitAction* older;
  void (*run)(void*);
  void* arg;
};

// Function-local statics register their destructors on whichever thread first reaches them.
constinit std::atomic<ExitAction*> newest_action = nullptr;

void run_exit_actions() {
  while (ExitAction* action = newest_action.load()) {
    newest_action = action->older;
    action->run(action->arg);
    std::free(action);
  }
}

}  // namespace

// Tells ravix-pack that this module's constructors will run.
extern "C" const char ravix_module_start = 1;

#pragma GCC visibility push(hidden)
extern "C" {

extern const Function ravix_init_array_start[], ravix_init_array_end[];
extern const Function ravix_fini_array_start[], ravix_fini_array_end[];

// Any address inside the module names it to the runtime.
void* __dso_handle = &__dso_handle;

int __cxa_atexit(void (*run)(void*), void* arg, void* /*module*/) {
  void* block = std::malloc(sizeof(ExitAction));
  if (!block) return -1;
  auto* action = new (block) ExitAction{newest_action.load(), run, arg};
  while (!newest_action.compare_exchange_weak(action->older, action)) continue;
  return 0;
}

void _init() {
  for (const Function* entry = ravix_init_array_start; entry != ravix_init_array_end; ++entry)
    (*entry)();
}

void _fini() {
  run_exit_actions();
  for (const Function* entry = ravix_fini_array_end; entry != ravix_fini_array_start;) (*--entry)();
}
}
#pragma GCC visibility pop
