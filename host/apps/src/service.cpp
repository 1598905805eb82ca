#include "apps/service.h"

#include <cstdio>

#include "idl/skeleton.h"
#include "interfaces/apps_remotectl.h"
#include "wire/handles.h"

namespace ravix::apps {

std::shared_ptr<Service> Services::offer(std::string name, std::shared_ptr<Service> service) {
  const std::scoped_lock lock(mutex_);
  offered_[std::move(name)].swap(service);
  return service;
}

int Services::invoke(uint32_t handle, uint32_t sc, Arg* args) {
  if (handle == kAppsRemotectlHandle) {
    return idl::dispatch(sc, args,  //
                         on(apps_remotectl::kOpen, &Services::open, this),
                         on(apps_remotectl::kClose, &Services::close, this));
  }
  const std::shared_ptr<Service> service = find(handle);
  return service ? service->invoke(sc, args) : OMN_ERR_BADHANDLE;
}

int Services::open(const char* name, uint32_t* handle, std::span<char> error_text, int32_t* error) {
  const std::scoped_lock lock(mutex_);
  if (offered_.contains(name)) {
    *handle = ++last_handle_;
    opened_[*handle] = name;
  } else {
    *error = OMN_ERR_LOADFAILED;
    snprintf(error_text.data(), error_text.size(), "the application does not offer %s", name);
  }
  return OMN_SUCCESS;
}

int Services::close(uint32_t handle, std::span<char> error_text, int32_t* error) {
  const std::scoped_lock lock(mutex_);
  if (opened_.erase(handle) == 0) {
    *error = OMN_ERR_NOTOPEN;
    snprintf(error_text.data(), error_text.size(), "handle %#x is not open", handle);
  }
  return OMN_SUCCESS;
}

std::shared_ptr<Service> Services::find(uint32_t handle) {
  const std::scoped_lock lock(mutex_);
  const auto opened = opened_.find(handle);
  return opened == opened_.end() ? nullptr : offered_.at(opened->second);
}

}  // namespace ravix::apps
