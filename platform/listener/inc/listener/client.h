// What the stubs of the application processor's interfaces have in common.
#pragma once

#include "idl/routines.h"
#include "idl/stub.h"
#include "listener/listener.h"
#include "remote.h"

namespace ravix {

inline constexpr remote_handle kNoRemoteHandle = UINT32_MAX;

// One interface of the application. It is opened at first use and closed when the process stops.
// The object's address names the handle, so it must be static.
class ReverseClient {
 public:
  constexpr explicit ReverseClient(const char* name) : name_(name) {}
  // `routines` stand for the stubs in the log line of a failure, by method number.
  constexpr ReverseClient(const char* name, std::span<const idl::RoutineName> routines)
      : name_(name), routines_(routines) {}

  // The process's handle of the interface, or kNoRemoteHandle. A failure is not remembered.
  [[nodiscard]] remote_handle handle() const;

  template <typename... Params>
  int call(idl::Method<Params...> method, std::type_identity_t<Params>... values) const {
    return call(routines_[method.number].text.data(), method, values...);
  }

  // `routine` stands for the stub in the log line of a failure.
  template <typename... Params>
  int call(const char* routine, idl::Method<Params...> method,
           std::type_identity_t<Params>... values) const {
    return call(nullptr, routine, method, values...);
  }

  // With a watch on the wait for the turn (see listener.h), which may be null.
  template <typename... Params>
  int call(TurnWatch watch, const char* routine, idl::Method<Params...> method,
           std::type_identity_t<Params>... values) const {
    const auto send = [&](uint32_t sc, remote_arg* args) {
      return invoke(routine, sc, args, watch);
    };
    return idl::call<remote_arg>(send, method, values...);
  }

 private:
  int invoke(const char* routine, uint32_t sc, remote_arg* args, TurnWatch watch) const;

  const char* name_;
  std::span<const idl::RoutineName> routines_;
};

}  // namespace ravix
