#include "ravix_process/process.h"

#include "base/error.h"
#include "ravix_invoke/process.h"
#include "thread_list.h"
#include "uprocess.h"

namespace ravix {
namespace {

constinit std::atomic<uprocess*> gproc = nullptr;
// Outside the record, since the panic hook and the crash handler may ask while it is being freed.
constinit std::atomic<bool> exiting = false;

}  // namespace

int ravix_uprocess_alloc() {
  if (gproc) return OMN_SUCCESS;
  auto proc = malloc_make<uprocess>();
  if (!proc) return RAVIX_FAIL(OMN_ERR_NOMEMORY, "Error 0x%x: %s failed", __func__);
  proc->thread0.proc = proc.get();
  exiting = false;
  gproc = proc.release();
  return OMN_SUCCESS;
}

void ravix_uprocess_free() { const MallocPtr<uprocess> proc(gproc.exchange(nullptr)); }

uprocess* current_process() { return gproc; }
bool process_exists() { return current_process() != nullptr; }

void mark_process_exiting() { exiting = true; }
bool process_marked_exiting() { return exiting; }

invoke_process* current_invoke_process() {
  const uprocess* proc = current_process();
  return proc ? proc->invoke : nullptr;
}

bool process_locks_held_by_caller() {
  const uprocess* proc = current_process();
  return proc &&
         (proc->mutex.held_by_caller() || (proc->invoke && proc->invoke->lock.held_by_caller()));
}

uint32_t application_pid() {
  const uprocess* proc = current_process();
  return proc ? proc->attributes.application_pid : 0;
}

bool ravix_is_tstack_flag_supported() {
  const uprocess* proc = current_process();
  return proc && proc->attributes.thread_stacks;
}

int ravix_save_pd_dump_details(uint32_t value) {
  uprocess* proc = current_process();
  if (!proc) return fail(OMN_ERR_BADPTR);
  proc->dump_word = value;
  return OMN_SUCCESS;
}

int ravix_process_get_current_message(const invoke_msg** message) {
  uthread* thread = nullptr;
  RAVIX_TRY(ravix_process_get_current_thread(current_process(), &thread));
  *message = &thread->message.header;
  return OMN_SUCCESS;
}

}  // namespace ravix
