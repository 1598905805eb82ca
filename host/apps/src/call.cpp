#include "apps/call.h"

#include <array>
#include <utility>
#include <vector>

#include "connection.h"
#include "interfaces/remotectl.h"
#include "omn_errors.h"
#include "wire/handles.h"

namespace ravix::apps {

Endpoint Endpoint::with(CallOptions options) const {
  Endpoint changed(connection_, id_);
  changed.options_ = std::move(options);
  return changed;
}

int Endpoint::call(uint32_t method, std::initializer_list<Input> inputs,
                   std::initializer_list<Output> outputs) const {
  if (method > idl::kExtendedMethod || std::max(inputs.size(), outputs.size()) > idl::kMaxBuffers) {
    return OMN_ERR_BADPARM;
  }
  // Only an unusually long list is worth an allocation.
  constexpr size_t kUsualCount = 8;
  const size_t count = inputs.size() + outputs.size();
  std::array<Arg, kUsualCount> few;
  std::vector<Arg> many(count > few.size() ? count : 0);
  const std::span<Arg> args(many.empty() ? few.data() : many.data(), count);

  auto next = args.begin();
  for (const Input& input : inputs) idl::set_buffer(*next++, input.data(), input.size());
  for (const Output& output : outputs) idl::set_buffer(*next++, output.data(), output.size());
  return invoke(REMOTE_SCALARS_MAKE(method, inputs.size(), outputs.size()), args);
}

int Endpoint::invoke(uint32_t sc, std::span<Arg> args) const {
  return connection_ ? connection_->invoke(id_, sc, args, options_) : OMN_ERR_NOTOPEN;
}

bool never_arrived(int result, const CallReport& report) {
  // The PD needs its heaps to map the arguments.
  return report.completion == Completion::Refused || result == OMN_ERR_NORPCMEMORY ||
         result == OMN_ERR_NOSTACKMEMORY;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    close();
    Endpoint::operator=(std::move(other));
  }
  return *this;
}

int Handle::close() {
  CallReport report;
  const Endpoint control = Endpoint(connection_, kRemotectlHandle).with({.report = &report});
  int32_t unload_error = 0;
  const int result = control.call(remotectl::kClose, id(), {}, &unload_error);
  if (!never_arrived(result, report)) connection_.reset();
  return result != OMN_SUCCESS ? result : unload_error;
}

}  // namespace ravix::apps
