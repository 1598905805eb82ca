// The listener's stream: the application's answers to reverse calls, and all that reads them.
//
// The application's listener runs on the caller's thread, just where the caller would wait.
//
// Input: the caller's Operations with their length, then the application's Steps, each followed by
// its bytes with their length. Once they run out every call is answered with zeros.
#include <deque>
#include <optional>

#include "ZAL/apps_mem.h"
#include "apps_std/apps_std.h"
#include "checked_heap.h"
#include "idl/stub.h"
#include "input.h"
#include "interfaces/zint_listener.h"
#include "kavo/sync.h"
#include "mod_table/mod_table.h"
#include "platform_fs/backends.h"
#include "process.h"
#include "wire/listener_stream.h"

namespace ravix::fuzz {
namespace {

// ---- The application ----

struct Step {
  enum Kind : uint8_t {
    kFramed,        // answers with a well-formed stream, whose outputs take the bytes in turn
    kRaw,           // answers with the bytes as the stream
    kWrongContext,  // the same, for the context `number`
    kWindow,        // fetches `size` bytes of the request from the offset `number`
    kKindCount,
  };

  // Up to UINT32_MAX, which becomes -1 when it is used as a result.
  uint32_t number;  // otherwise the result
  uint16_t size;
  uint16_t kind;
};

struct Request {
  uint32_t context = 0;
  uint32_t handle = 0;
  uint32_t sc = 0;
  uint32_t length = 0;
};

// Shared by both sides: run takes the caller's operations off the front, and take_step consumes
// what follows whenever a call waits. The hook that leads there has no parameter to carry it.
Reader steps({});

// Calls the listener interface through the module table, as a message from the application would,
// with the arguments packed by the stub.
template <typename... Params>
int call_listener(idl::Method<Params...> method, std::type_identity_t<Params>... values) {
  const auto invoke = [](uint32_t sc, remote_arg* args) {
    return mod_table_invoke(kListenerHandle, sc, args);
  };
  return idl::call<remote_arg>(invoke, method, values...);
}

// One call does two things: it delivers the answer for `context` and receives the next request.
// Context 0 with an empty stream answers nothing. No room is offered for the inputs, which fetch
// gets separately.
int next(uint32_t context, int32_t result, ByteView stream, Request& request) {
  const Block answer(stream);
  return call_listener(zint_listener::kNext2, context, result, answer, &request.context,
                       &request.handle, &request.sc, {}, &request.length);
}

// Padding stays zero.
Bytes fetch(const Request& request, uint32_t offset, uint32_t size) {
  const Block window(size);
  uint32_t length = 0;
  require(
      call_listener(zint_listener::kGetInBufs2, request.context, offset, window, &length) == 0 &&
          length == request.length,
      "a pending request can be fetched");
  return {window.begin(), window.end()};
}

// For a request of 20 bytes, a window of 16 bytes at offset 16 must show the last 4 bytes and then
// 12 zeros; one that starts at or past the end is all zeros.
void check_window(const Request& request, ByteView whole, Step step) {
  Bytes expected(step.size);
  if (step.number < whole.size())
    std::ranges::copy(Reader(whole.subspan(step.number)).bytes(step.size), expected.begin());
  require(fetch(request, step.number, step.size) == expected, "a window shows its part");
}

// The request lists its inputs first and then the capacity of each output, so the inputs have to
// be skipped before the answer can be laid out. Every output is answered at its full capacity.
Bytes frame_answer(const Request& request, ByteView whole, Reader contents) {
  StreamReader inputs(std::as_bytes(whole));
  for (uint32_t index = 0; index < REMOTE_SCALARS_INBUFS(request.sc); ++index)
    require(inputs.data(inputs.word().value()).has_value(), "a request holds its inputs");

  Bytes stream;
  for (uint32_t index = 0; index < REMOTE_SCALARS_OUTBUFS(request.sc); ++index) {
    const uint32_t capacity = inputs.word().value();
    stream = Writer().bytes(stream).record(capacity);
    // Data does not have to follow its length word directly. The resize fills any gap with zeros,
    // and also whatever part of the output the contents are too short for.
    const size_t start = stream_data_position(stream.size(), capacity);
    stream.resize(start + capacity);
    std::ranges::copy(contents.bytes(capacity), stream.data() + start);
  }
  return stream;
}

// Once the input has run out, the step reads as zeros: kind 0 is kFramed with result 0 and no
// contents, which answers the request. The loop in serve relies on this to end, so kFramed must
// stay the first kind.
void take_step(const Request& request, ByteView whole) {
  const auto step = steps.record<Step>();
  const ByteView bytes = steps.counted();
  const auto result = static_cast<int32_t>(step.number);
  Request unused;
  // Any 16-bit value selects a kind; 6, for example, becomes 2, a wrong context.
  switch (step.kind % Step::kKindCount) {
    case Step::kFramed:
      next(request.context, result, frame_answer(request, whole, Reader(bytes)), unused);
      break;
    case Step::kRaw:
      next(request.context, result, bytes, unused);
      break;
    case Step::kWrongContext:
      next(step.number, OMN_SUCCESS, bytes, unused);
      break;
    default:
      check_window(request, whole, step);
  }
}

// Plays the application for one waiting call: receives its request, then takes steps until the
// caller's `done` is set. Steps such as a window leave the request pending, so one call may use up
// several.
void serve(const uint32_t& done) {
  Request request;
  require(next(0, OMN_SUCCESS, {}, request) == OMN_SUCCESS, "a request is handed out");
  // Fetched in full before any step, as the reference for later windows and for framing answers.
  const Bytes whole = fetch(request, 0, request.length);
  // So that an answer does not go on to wait for the next request.
  set_transport_up(false);
  while (!done) take_step(request, whole);
  // Operations that follow need the transport again.
  set_transport_up(true);
}

// ---- The caller ----

struct Operation {
  // Taken modulo the number of operations, so any value selects one.
  uint8_t which;
  uint8_t count;
  uint16_t size;  // of its buffers
};

constexpr char kPath[] = "file";

// The low two bits of count give the inputs and the next two the outputs: 0xa means two of each.
// That makes six buffers at most, within the eight of args.
bool invoke_with_buffers(Operation operation, const Block&) {
  constexpr uint32_t kCounts = 4;
  const uint32_t inputs = operation.count % kCounts;
  const uint32_t outputs = operation.count / kCounts % kCounts;
  // A deque leaves its elements where they are as it grows, so the addresses in args stay good.
  std::deque<Block> buffers;
  remote_arg args[2 * kCounts];
  for (uint32_t index = 0; index < inputs + outputs; ++index) {
    // Each buffer has a quarter of the size of the one before: 300 gives 300, 75, 18 and 4 bytes.
    // Small sizes soon reach 0, which tries empty buffers too.
    const Block& buffer = buffers.emplace_back(operation.size >> 2 * index);
    std::ranges::fill(buffer, index + 1);
    idl::set_buffer(args[index], buffer.data(), buffer.size());
  }
  return remote_handle_invoke(1, REMOTE_SCALARS_MAKE(0, inputs, outputs), args) == OMN_SUCCESS;
}

bool open_interface(Operation, const Block&) {
  remote_handle handle = 0;
  return remote_handle_open("service", &handle) == OMN_SUCCESS &&
         remote_handle_close(handle) == OMN_SUCCESS;
}

bool use_file(Operation operation, const Block& buffer) {
  const int fd = sys_open(kPath, operation.count);
  if (fd == -1) return false;
  const auto size = static_cast<int32_t>(buffer.size());
  // The list is evaluated from left to right, so the read comes before the write, and the write
  // happens even if the read failed.
  for (const int32_t left : {sys_read(fd, buffer.data(), size), sys_write(fd, buffer.data(), size)})
    require(left >= -1 && left <= size, "no more is moved than the buffer holds");
  FileStatus status{};
  // The results from here to the close are ignored, as the application may answer anything; only
  // opening and closing decide the outcome.
  sys_seek(fd, sys_flen(fd));
  sys_ftrunc(fd, sys_ftell(fd));
  sys_fstat(fd, &status);
  return sys_close(fd) == OMN_SUCCESS;
}

bool list_directory(Operation, const Block&) {
  FileStatus status{};
  sys_stat(kPath, &status);
  apps_std_dir* directory = sys_opendir(kPath);
  if (!directory) return false;
  const Block storage(sizeof(apps_std_dirent));
  // The entry's name comes from the application, and read_text relies on its being terminated.
  if (const auto* entry = sys_readdir(directory, storage.as<apps_std_dirent>()))
    read_text(entry->name);
  if (sys_closedir(directory) == OMN_SUCCESS) return true;
  checked_free(directory);  // a refusal leaves it open
  return false;
}

bool read_environment(Operation operation, const Block& buffer) {
  const Block second(operation.count);
  const std::span<char> paths[] = {{buffer.as<char>(), buffer.size()},
                                   {second.as<char>(), second.size()}};
  int32_t number = 0;
  int16_t longest = 0;
  apps_std_getenv("NAME", paths[0], &number);
  // The paths are read only after success, as a failure need not leave terminated strings in them.
  if (apps_std_get_search_paths_with_env("NAME", ";", paths, &number, &longest)) return false;
  for (const std::span<char> path : paths) {
    // An empty buffer cannot hold even a NUL.
    if (!path.empty()) read_text(path.data());
  }
  return true;
}

bool borrow_memory(Operation operation, const Block&) {
  uint64_t name = 0;
  uint64_t address = 0;
  return apps_mem_request_map64(0, 0, 0, 0, operation.size, &name, &address) == OMN_SUCCESS &&
         apps_mem_request_unmap64(address, operation.size) == OMN_SUCCESS;
}

// The order is part of the input format: `which` is an index into this array, and seeds gives
// operation 1 fewer steps.
constexpr std::array kOperations = {invoke_with_buffers, open_interface,   use_file,
                                    list_directory,      read_environment, borrow_memory};

bool run(ByteView bytes) {
  constexpr size_t kMostOperations = 8;
  steps = Reader(bytes);
  // At most 8 operations of 4 bytes each are used. Any further bytes of the counted part are
  // dropped and not taken for steps.
  Reader operations(Reader(steps.counted()).bytes(kMostOperations * sizeof(Operation)));
  bool all_succeeded = true;
  while (!operations.empty()) {
    const auto operation = operations.record<Operation>();
    // With &= the call is made even after an earlier failure, which && would skip.
    all_succeeded &=
        kOperations[operation.which % kOperations.size()](operation, Block(operation.size));
  }
  return all_succeeded;
}

// Puts a window and a wrong context before the framed answers, so that both meet a request that is
// still pending.
Bytes seed(uint8_t operation, uint8_t count, uint16_t size, int framed_steps) {
  constexpr uint32_t kWords[] = {5, 0, 0, 0};
  Writer input;
  input.counted(bytes_of(Operation{operation, count, size}));
  input.record(Step{.number = 4, .size = 16, .kind = Step::kWindow}).counted({});
  input.record(Step{.number = UINT32_MAX, .kind = Step::kWrongContext}).counted({});
  for (int step = 0; step < framed_steps; ++step)
    input.record(Step{.kind = Step::kFramed}).counted(bytes_of(kWords));
  return input;
}

std::vector<Bytes> seeds() {
  constexpr uint8_t kTwoEachWay = 0xa;
  constexpr uint32_t kOneOutput[] = {4, 0, 0x12345678};
  std::vector<Bytes> inputs;
  // The other operations get ten framed answers, as they can make several reverse calls; opening
  // an interface gets one.
  for (uint8_t operation = 0; operation < kOperations.size(); ++operation)
    inputs.push_back(seed(operation, kTwoEachWay, 300, operation == 1 ? 1 : 10));
  // A count of 4 means no inputs and one output, here of 4 bytes. The raw stream spells out its
  // answer: the length, a zero word, then the data.
  inputs.push_back(Writer()
                       .counted(bytes_of(Operation{.count = 4, .size = 4}))
                       .record(Step{.kind = Step::kRaw})
                       .counted(bytes_of(kOneOutput)));
  return inputs;
}

// A client opens its interface at its first call, which no input should depend on.
void set_up() {
  set_transport_up(true);
  // steps is still empty here, so each reverse call is answered with zeros.
  for (const auto operation : kOperations) operation({}, Block(0));
}

}  // namespace

// The build sends the shell's calls of kavo_futex_wait_cancellable here.
extern "C" int listen_while_waiting(const uint32_t* done, uint32_t) {
  // Returns only once the call is done, so the caller finds its wait already over.
  serve(*done);
  return KAVO_EOK;
}

const Target kTarget = {.set_up = set_up, .seeds = seeds, .run = run};

}  // namespace ravix::fuzz
