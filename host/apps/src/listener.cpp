#include "listener.h"

#include <future>
#include <vector>

#include "interfaces/zint_current_process.h"
#include "interfaces/zint_listener.h"
#include "wire/handles.h"
#include "wire/listener_stream.h"

namespace ravix::apps {
namespace {

// How much of a request's inputs arrives with it. More costs a second call.
constexpr size_t kFirstWindow = 4096;
// A PD cannot make the application allocate more than this for either direction.
constexpr size_t kMaxStream = size_t{1} << 30;
constexpr std::chrono::milliseconds kRetryPause{1};

class Loop {
 public:
  Loop(const Endpoint& pd, Services& services)
      : pd_(pd.with({.report = &report_})), services_(services) {}

  // Without its listener, a PD's reverse calls would wait for ever. So only its end ends this.
  void run() {
    while (fetch_request()) set_result(perform());
  }

 private:
  bool fetch_request() {
    for (int earlier = OMN_SUCCESS;;) {
      const int code = answer_and_wait();
      if (code == OMN_SUCCESS) return true;
      // The first OMN_ERR_EXITING may mean only that our partner has left: we then get a new one.
      if (code == OMN_ERR_NOPROCESS || (code == OMN_ERR_EXITING && earlier == code)) return false;

      // An answer gets a second try, but not a third: it may be more than the transport can carry.
      if (earlier != OMN_SUCCESS || !never_arrived(code, report_)) set_result(code);
      if (earlier != OMN_SUCCESS) std::this_thread::sleep_for(kRetryPause);
      earlier = code;
    }
  }

  void set_result(int result) {
    result_ = result;
    if (result != OMN_SUCCESS) outputs_.clear();
  }

  int answer_and_wait() {
    inputs_.resize(kFirstWindow);
    return pd_.call(zint_listener::kNext2, ctx_, result_, outputs_, &ctx_, &handle_, &sc_, inputs_,
                    &inputs_size_);
  }

  int perform() {
    try {
      fetch_remaining_inputs();
      lay_out_arguments();
      return services_.invoke(handle_, sc_, args_.data());
    } catch (const Error& error) {
      return error.code();
    } catch (const std::bad_alloc&) {
      return OMN_ERR_NOMEMORY;
    } catch (const std::exception&) {
      return OMN_ERR_FAILED;
    }
  }

  void fetch_remaining_inputs() {
    if (inputs_size_ > kMaxStream) throw Error(OMN_ERR_BADSIZE, "a reverse call's inputs");
    inputs_.resize(inputs_size_);
    if (inputs_size_ <= kFirstWindow) return;
    const int code = pd_.call(zint_listener::kGetInBufs2, ctx_, kFirstWindow,
                              std::span(inputs_).subspan(kFirstWindow), &inputs_size_);
    if (code) throw Error(code, "fetching a reverse call's inputs");
  }

  // Both directions are used in place: the service writes straight into the answer.
  void lay_out_arguments() {
    args_.assign(REMOTE_SCALARS_LENGTH(sc_), Arg{});
    const std::span inputs = std::span(args_).first(REMOTE_SCALARS_INBUFS(sc_));
    const std::span outputs = std::span(args_).subspan(inputs.size(), REMOTE_SCALARS_OUTBUFS(sc_));

    StreamReader request(std::as_bytes(std::span(inputs_)));
    for (Arg& input : inputs) {
      const std::span bytes = request.data(request.word().value()).value();
      input = {bytes.data(), bytes.size()};
    }
    StreamWriter measure;
    for (Arg& output : outputs) {
      output.size = request.word().value();
      measure.reserve(static_cast<uint32_t>(output.size));
    }
    if (measure.length() > kMaxStream) throw Error(OMN_ERR_BADSIZE, "a reverse call's outputs");

    outputs_.assign(measure.length(), 0);
    StreamWriter answer(std::as_writable_bytes(std::span(outputs_)));
    for (Arg& output : outputs)
      output.data = outputs_.data() + answer.reserve(static_cast<uint32_t>(output.size));
  }

  CallReport report_;
  const Endpoint pd_;
  Services& services_;

  // The request at hand.
  uint32_t ctx_ = 0;
  uint32_t handle_ = 0;
  uint32_t sc_ = 0;
  uint32_t inputs_size_ = 0;
  int32_t result_ = OMN_SUCCESS;
  std::vector<uint8_t> inputs_;
  std::vector<uint8_t> outputs_;
  std::vector<Arg> args_;
};

// The first call gets the thread its partner in the PD, and the first with arguments the memory in
// which those travel.
int prepare(const Endpoint& listener, const Endpoint& current_process) {
  if (const int code = listener.call(zint_listener::kInit2)) return code;
  uint32_t unused = 0;
  return current_process.call(idl::in_session(zint_current_process::kGetAsid), &unused);
}

}  // namespace

Listener::Listener(const Pd& pd, Services& services) {
  std::promise<int> started;
  std::future<int> outcome = started.get_future();
  thread_ = std::jthread([&pd, &services, started = std::move(started)]() mutable {
    const Endpoint listener = pd.endpoint(kListenerHandle);
    const int code = prepare(listener, pd.endpoint(kCurrentProcess1Handle));
    started.set_value(code);
    if (code == OMN_SUCCESS) Loop(listener, services).run();
  });
  if (const int code = outcome.get()) throw Error(code, "starting the listener");
}

void start_listener(Pd& pd, Services& services) {
  pd.attach(std::make_unique<Listener>(pd, services));
  const int code = pd.open(zint_default_listener::kName).call(zint_default_listener::kRegister);
  if (code) throw Error(code, "registering the listener");
}

}  // namespace ravix::apps
