#include "apps/pd.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "connection.h"
#include "file_service.h"
#include "interfaces/apps_mem.h"
#include "interfaces/remotectl.h"
#include "interfaces/zint_current_process.h"
#include "launch.h"
#include "listener.h"
#include "memory_service.h"
#include "queue_session.h"
#include "shell_process.h"
#include "wire/handles.h"

namespace ravix::apps {
namespace {

constexpr size_t kLoaderTextSize = 512;

std::filesystem::path shell_beside_this_program() {
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename("ravix_shell");
}

void request_exit(const Endpoint& current_process) {
  const auto exit = idl::in_session(zint_current_process::kExit);
  if (current_process.call(exit) == OMN_SUCCESS) return;
  // Perhaps no thread could be made for the call at that moment.
  current_process.call(exit);
}

}  // namespace

struct Pd::State {
  State(const std::shared_ptr<Connection>& connection, transport::Link link,
        const PdOptions& options)
      : journal(options.on_event),
        launch(connection->memory(), options),
        memory_service(std::make_shared<MemoryService>(connection)),
        process(options.shell.empty() ? shell_beside_this_program() : options.shell,
                std::array{connection->memory().ram().fd(), link.fd(), journal.fd()},
                options.capture_output, [this, connection] {
                  // In this order, a caller whose call fails finds the reason in the journal.
                  journal.finish();
                  connection->disconnect();
                }) {}

  ~State() {
    process.kill();
    process.wait();
    destroy_companions();
  }

  void destroy_companions() {
    while (!companions.empty()) companions.pop_back();
  }

  root::Journal journal;
  LaunchData launch;
  std::shared_ptr<MemoryService> memory_service;
  Services services;
  ShellProcess process;

  std::mutex queues_mutex;  // guards `queues`; taken before `mutex`
  std::shared_ptr<QueueSession> queues;

  std::mutex mutex;  // guards `companions`; held for the whole of a stop
  std::vector<std::unique_ptr<Companion>> companions;
};

Pd::Pd(const PdOptions& options) : connection_(std::make_shared<Connection>()) {
  // The PD's end must not stay open here: a request would then wait for ever on a PD that has gone.
  auto [ours, theirs] = transport::Link::create();
  state_ = std::make_unique<State>(connection_, std::move(theirs), options);
  connection_->memory().connect(std::move(ours));
  if (!connection_->wait_until_serving()) {
    throw Error(OMN_ERR_NOTSTARTED, "the PD " + describe(wait()) + " while starting",
                log() + output());
  }
  services().offer(apps_std::kName,
                   std::make_shared<FileService>(connection_, options.library_path));
  services().offer(apps_mem::kName, state_->memory_service);
  if (options.listen) listen();
}

Pd::~Pd() { stop(); }

void Pd::listen() { start_listener(*this, services()); }

Handle Pd::open(std::string_view uri) {
  const std::string name(uri);
  uint32_t handle = 0;
  std::array<char, kLoaderTextSize> text{};
  int32_t load_error = 0;
  const int result =
      endpoint(kRemotectlHandle).call(remotectl::kOpen, name.c_str(), &handle, text, &load_error);
  if (const int error = result != OMN_SUCCESS ? result : load_error) {
    throw Error(error, "cannot open " + name, {text.data(), strnlen(text.data(), text.size())});
  }
  return {connection_, handle};
}

Buffer Pd::allocate(size_t size) {
  auto allocation = connection_->memory().allocate(size);
  if (!allocation) {
    throw Error(size == 0 ? OMN_ERR_BADSIZE : OMN_ERR_NOMEMORY,
                "cannot allocate " + std::to_string(size) + " shared bytes");
  }
  return {connection_, std::move(allocation)};
}

Queue Pd::create_queue(const QueueOptions& options) {
  const std::scoped_lock lock(state_->queues_mutex);
  if (!state_->queues) state_->queues = QueueSession::start(*this, connection_);
  return {*this, state_->queues, options};
}

int Pd::set_poll_mode(std::chrono::microseconds timeout) {
  const int result = endpoint(kCurrentProcess1Handle)
                         .call(idl::in_session(zint_current_process::kPollMode),
                               timeout.count() != 0, timeout.count());
  if (result == OMN_SUCCESS) connection_->set_poll_time(timeout);
  return result;
}

int Pd::set_qos_latency(std::chrono::microseconds latency) {
  return endpoint(kCurrentProcess1Handle)
      .call(idl::in_session(zint_current_process::kSetQos), latency.count());
}

Services& Pd::services() { return state_->services; }

void Pd::attach(std::unique_ptr<Companion> companion) {
  const std::scoped_lock lock(state_->mutex);
  state_->companions.push_back(std::move(companion));
}

ExitStatus Pd::stop(std::chrono::milliseconds patience) {
  const std::scoped_lock lock(state_->mutex);
  if (running()) {
    const std::jthread watchdog([&] { state_->process.kill_unless_gone_in(patience); });
    std::for_each(state_->companions.rbegin(), state_->companions.rend(),
                  std::mem_fn(&Companion::stopping));
    request_exit(endpoint(kCurrentProcess1Handle));
  }
  const ExitStatus status = wait();
  state_->destroy_companions();
  return status;
}

ExitStatus Pd::kill() {
  state_->process.kill();
  return wait();
}

ExitStatus Pd::wait() { return state_->process.wait(); }

bool Pd::running() const { return state_->process.running(); }

pid_t Pd::pid() const { return state_->process.pid(); }

const root::Journal& Pd::journal() const { return state_->journal; }

std::string Pd::log() const { return journal().log(); }

std::string Pd::output() const { return state_->process.output(); }

std::span<std::byte> Pd::timeline() const { return state_->launch.timeline(); }

uint64_t Pd::lent_bytes() const { return state_->memory_service->lent_bytes(); }

Buffer Pd::loan_at(uint64_t address) const {
  auto memory = state_->memory_service->granted_at(address);
  if (!memory) throw Error(OMN_ERR_NOMAPPING, "the PD names memory that it has not borrowed");
  return {connection_, std::move(memory)};
}

void Pd::limit_lending(uint64_t bytes) { state_->memory_service->limit(bytes); }

}  // namespace ravix::apps
