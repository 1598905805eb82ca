// The interfaces that the application serves, for code in the PD to call in reverse.
//
//   class Clock : public apps::Service {
//     int now(uint64_t* seconds);
//     int invoke(uint32_t sc, apps::Arg* args) override {
//       return idl::dispatch(sc, args, on(clock::kNow, &Clock::now, this));
//     }
//   };
//   pd.services().offer("clock", std::make_shared<Clock>());
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "apps/call.h"

namespace ravix::apps {

// A service is called on the PD's listener thread, one call at a time. It may call into the PD,
// but nothing that it calls there can call in reverse.
class Service {
 public:
  virtual ~Service() = default;
  // Output buffers start as zeros. An Error that is thrown becomes the result.
  virtual int invoke(uint32_t sc, Arg* args) = 0;
};

// One PD's services. It serves "apps_remotectl" itself, through which the PD opens the others.
class Services {
 public:
  // Replaces any service of that name, also for the handles that are open. Gives back the one that
  // it replaced, or NULL: a service of the application's own may pass on what it does not answer.
  std::shared_ptr<Service> offer(std::string name, std::shared_ptr<Service> service);

  // Performs a reverse invocation. OMN_ERR_BADHANDLE for a handle that is not open.
  int invoke(uint32_t handle, uint32_t sc, Arg* args);

 private:
  int open(const char* name, uint32_t* handle, std::span<char> error_text, int32_t* error);
  int close(uint32_t handle, std::span<char> error_text, int32_t* error);
  std::shared_ptr<Service> find(uint32_t handle);

  std::mutex mutex_;  // guards what follows; not held while a service runs
  std::map<std::string, std::shared_ptr<Service>> offered_;
  std::map<uint32_t, std::string> opened_;
  uint32_t last_handle_ = 0;
};

}  // namespace ravix::apps
