/*
 * Turns the shell's numbered thread queue methods into actions on the switchboard, the calling
 * thread's delivery and the memory methods. A serving thread registers, then loops: GetMessage
 * waits for a call and copies it out, and Respond or a related method copies the results back and
 * answers. Between the two the call stays held by that thread's server, which is how the later
 * method finds it.
 */
#include "thread_queue_driver.h"

#include <cstdio>

#include "kavo_host/boot.h"
#include "memory_methods.h"
#include "omn_errors.h"
#include "wire/handles.h"

namespace ravix::transport {
namespace {

using kavo_host::Words;

// The start-up thread hands every other call on, and must not be asked to find room for it.
bool is_served_in_lobby(const invoke_msg& header) { return header.handle == kProcessGroupHandle; }

// The copy back must come first: answering lets go of the call's mappings and tells the caller
// that its results are ready. With no call held, nothing is copied or answered, so a repeated
// response has no effect.
int respond(Server& server, int result, const std::byte* header_copy, Completion completion) {
  if (!server.held) return OMN_ERR_NOWORK;
  server.delivery.copy_back(header_copy);
  server.answer(result, completion);
  return OMN_SUCCESS;
}

// Names its call by context instead of by kernel id; it must match the call that the calling
// thread holds.
int complete_signal(Words words) {
  const uint64_t context = words.u64();
  Server* const server = Switchboard::own_server();
  if (!server || !server->held || server->header.ctx != context) return OMN_ERR_NOWORK;
  return respond(*server, words.i32(), nullptr, Completion::AfterEarly);
}

}  // namespace

int ThreadQueueDriver::invoke(uint32_t number, Words words) {
  switch (const auto method = static_cast<ThreadQueue>(number)) {
    case ThreadQueue::GetMessage:
    case ThreadQueue::Respond:
    case ThreadQueue::UpdatePollMemory:
    case ThreadQueue::EarlyResponse:
    case ThreadQueue::Requeue:
    case ThreadQueue::ReleaseMessage:
      return invoke_on_own_call(method, words);
    case ThreadQueue::CompleteSignal:
      return complete_signal(words);
    case ThreadQueue::EarlySignal:
      return switchboard_.wake_caller(words.u32()) ? OMN_SUCCESS : OMN_ERR_NOTHREAD;
    case ThreadQueue::FailCaller: {
      // Read in a statement of its own, because the order in which function arguments are
      // evaluated is not fixed.
      const uint32_t tid = words.u32();
      switchboard_.fail_caller(tid, words.i32());
      return OMN_SUCCESS;
    }

    case ThreadQueue::RegisterProcess:
      return register_process(words);
    case ThreadQueue::RegisterThread: {
      const uint32_t kernel_id = words.u32();
      switchboard_.pair(kernel_id, words.u32());
      return OMN_SUCCESS;
    }
    case ThreadQueue::WakeThread:
      switchboard_.dismiss(words.u32());
      return OMN_SUCCESS;
    case ThreadQueue::DeregisterThread:
      switchboard_.deregister(words.u32());
      return OMN_SUCCESS;
    case ThreadQueue::AllThreadsExit:
      switchboard_.dismiss_all();
      return OMN_SUCCESS;
    case ThreadQueue::ProcessExit:
      // Calls that no thread holds are failed first, then the lobby thread is told to leave, and
      // last the remaining waits are cancelled. Paired threads are dismissed by AllThreadsExit.
      switchboard_.close();
      switchboard_.dismiss_lobby();
      kavo_host::cancel_waits();
      return OMN_SUCCESS;
    case ThreadQueue::Exception:
      // The start-up thread stays where it is: the crash report wants the PD as it was.
      switchboard_.close();
      return OMN_SUCCESS;
    case ThreadQueue::Listener:
      // A reverse call that is made while the PD starts waits for the listener.
      return switchboard_.has_closed() ? OMN_ERR_EXITING : OMN_SUCCESS;
    case ThreadQueue::EnableNotifications:
      return OMN_SUCCESS;  // the application always learns of the PD's end

    case ThreadQueue::AddPoolPages:
      return add_pool_pages(words);
    case ThreadQueue::RemovePoolPages:
      return remove_pool_pages(words);
    case ThreadQueue::RemoteMap:
      return remote_map(words);
    case ThreadQueue::RemoteUnmap:
      return remote_unmap(words);
    case ThreadQueue::RemoteProtect:
      return remote_protect(words);
  }
  // Reached by numbers that match no case, since the switch has no default.
  return OMN_ERR_UNSUPPORTED;
}

int ThreadQueueDriver::invoke_on_own_call(ThreadQueue method, Words words) {
  // The kernel id must be the one that the calling thread registered with, so a thread cannot act
  // on another's call.
  Server* const server = Switchboard::own_server(words.u32());
  if (!server) return OMN_ERR_NOTHREAD;
  if (method == ThreadQueue::GetMessage) return get_message(*server, words);

  // These two words follow the kernel id in the methods below; Requeue and EarlyResponse make no
  // use of them.
  const int result = words.i32();
  const auto* header_copy = words.pointer<const std::byte>();
  switch (method) {
    case ThreadQueue::Respond:
      return respond(*server, result, header_copy, Completion::Response);
    case ThreadQueue::UpdatePollMemory: {
      words.u64();  // the time of the early response
      const bool polled = words.u32() != 0;
      return respond(*server, result, header_copy,
                     polled ? Completion::Poll : Completion::AfterEarly);
    }
    case ThreadQueue::EarlyResponse:
      if (!server->held) return OMN_ERR_NOWORK;
      // Wakes the caller early, but the call stays held and still needs its final answer.
      server->held->reply.ring();
      return OMN_SUCCESS;
    case ThreadQueue::Requeue:
      switchboard_.park(*server);
      return OMN_SUCCESS;
    case ThreadQueue::ReleaseMessage:
      server->answer(result, Completion::Refused);
      return OMN_SUCCESS;
    default:
      return OMN_ERR_UNSUPPORTED;
  }
}

// Returns once a call is ready for the shell. A call that cannot be delivered is refused here and
// the loop waits for the next, so the shell does not see those failures, except for a paired
// thread's buffer that is too small.
int ThreadQueueDriver::get_message(Server& server, Words words) {
  MessageRecord& record = *words.pointer<MessageRecord>();
  std::byte* const buffer = words.pointer<std::byte>();
  const uint32_t buffer_size = words.u32();

  while (switchboard_.take_call(server)) {
    // A thread id of 0 is the PD's start-up thread, and no application's.
    if (server.header.thread_id() == 0) {
      server.answer(OMN_ERR_BADPARM, Completion::Refused);
      continue;
    }
    if (server.serves_lobby && !is_served_in_lobby(server.header)) {
      // The call stays held after this, so that the shell can requeue it for a paired thread or
      // fail its caller.
      server.delivery.deliver_header(server.header, record);
      return OMN_SUCCESS;
    }
    const int error = server.delivery.deliver(server.header, *server.held, mapper_, record,
                                              {buffer, buffer_size});
    if (error == OMN_SUCCESS) return error;
    // A paired thread keeps the call while it grows its buffer. The start-up thread would leave.
    if (error == OMN_ERR_BUFFERTOOSMALL && !server.serves_lobby) return error;
    server.answer(error, Completion::Refused);
  }
  return OMN_ERR_EXITING;
}

int ThreadQueueDriver::register_process(Words words) {
  const uint32_t kernel_id = words.u32();
  char* const name = words.pointer<char>();
  for (int unused = 0; unused < 3; ++unused) words.u32();  // futex word, thread info, heaps
  uint32_t* const migration_word = words.pointer<uint32_t>();
  if (!name || !migration_word) return OMN_ERR_BADPTR;

  // The precision stops the read after kProcessNameSize - 1 characters, which leaves room for the
  // terminator even when the name is longer.
  std::snprintf(name, kProcessNameSize, "%.*s", int{kProcessNameSize - 1}, channel_.launch.name);
  *migration_word = 0;
  // Comes last, because it lets calls in: the name and the migration word are written by then, and
  // a missing pointer has already returned.
  switchboard_.open(kernel_id);
  return OMN_SUCCESS;
}

}  // namespace ravix::transport
