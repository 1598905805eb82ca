#include "modules/elsewhere.h"

#include <cerrno>

#include "ZAL/par.h"
#include "base/error.h"
#include "base/thread.h"
#include "idl/skeleton.h"
#include "platform_fs/backends.h"
#include "test_module.h"

namespace ravix::test::elsewhere {
namespace {

struct Reading {
  const char* path;
  std::span<char> text;
  int result = OMN_ERR_BADSTATE;
};

void read(void* context) {
  Reading& reading = *static_cast<Reading*>(context);
  const int fd = sys_open(reading.path, 0);
  if (fd == -1) {
    reading.result = errno;
    return;
  }
  const int length = static_cast<int>(reading.text.size()) - 1;
  const int left = sys_read(fd, reading.text.data(), length);
  sys_close(fd);
  reading.text[left < 0 ? 0 : length - left] = '\0';
  reading.result = left < 0 ? errno : OMN_SUCCESS;
}

int on_job(Reading& reading) {
  RAVIX_TRY(ZAL_par_post(read, &reading));
  void* const context = &reading;
  for (int collected = 0; collected < 1;)
    RAVIX_TRY(ZAL_par_collect(&context, nullptr, 1, &collected));
  return OMN_SUCCESS;
}

// As a module's kavo_thread_create starts it.
int on_thread(Reading& reading) {
  kavo_thread_attr_t attributes;
  kavo_thread_attr_init(&attributes);
  attributes.priority = 192;
  kavo_thread_t thread = 0;
  if (create_inheriting_thread(&thread, &attributes, read, &reading) != KAVO_EOK)
    return OMN_ERR_THREADCREATE;
  kavo_thread_join(thread, nullptr);
  return OMN_SUCCESS;
}

int read_elsewhere(uint32_t where, const char* path, std::span<char> text) {
  if (text.empty()) return OMN_ERR_BADPARM;
  Reading reading{path, text};
  RAVIX_TRY(where == kOnJob ? on_job(reading) : on_thread(reading));
  return reading.result;
}

void noop(void*) {}

void disable(void*) { ZAL_par_disable(); }

// The disable waits for the jobs that never end (the process's thread helper is one), so it is
// left to a thread of its own; the pool refuses jobs from its first step.
int disable_pool() {
  kavo_thread_attr_t attributes;
  kavo_thread_attr_init(&attributes);
  attributes.priority = 192;
  kavo_thread_t thread = 0;
  if (kavo_thread_create(&thread, &attributes, disable, nullptr) != KAVO_EOK)
    return OMN_ERR_THREADCREATE;
  for (int marker = 0;;) {
    const int code = ZAL_par_post(noop, &marker);
    if (code == OMN_ERR_EXITING) return OMN_SUCCESS;
    RAVIX_TRY(code);
    void* const context = &marker;
    for (int collected = 0; collected < 1;)
      RAVIX_TRY(ZAL_par_collect(&context, nullptr, 1, &collected));
  }
}

int set_pool(uint32_t enable) {
  if (!enable) return disable_pool();
  ZAL_par_enable();
  return OMN_SUCCESS;
}

// As a module's kavo_tls_delete_key deletes them.
int delete_keys(uint32_t count) {
  for (uint32_t key = 0; key < count; ++key) static_cast<void>(delete_inheriting_key(key));
  return OMN_SUCCESS;
}

void unused_value(void*) {}

int take_all_keys() {
  for (int key = -1; create_inheriting_key(&key, unused_value) == KAVO_EOK;) {
  }
  return OMN_SUCCESS;
}

alignas(16) constinit char zeros[256] = {};

// As a module's kavo_tls_set_specific sets it.
void set_key(void* key) { static_cast<void>(set_inheriting_value(*static_cast<int*>(key), zeros)); }

int set_keys_on_threads(uint32_t count) {
  for (int key = 0; key < static_cast<int>(count); ++key) {
    kavo_thread_attr_t attributes;
    kavo_thread_attr_init(&attributes);
    attributes.priority = 192;
    kavo_thread_t thread = 0;
    if (create_inheriting_thread(&thread, &attributes, set_key, &key) != KAVO_EOK)
      return OMN_ERR_THREADCREATE;
    kavo_thread_join(thread, nullptr);
  }
  return OMN_SUCCESS;
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  return idl::dispatch(sc, args, idl::on(kRead, read_elsewhere), idl::on(kSetPool, set_pool),
                       idl::on(kDeleteKeys, delete_keys), idl::on(kTakeAllKeys, take_all_keys),
                       idl::on(kSetKeysOnThreads, set_keys_on_threads));
}

const TestModule kModule(kName, skel_invoke);

}  // namespace
}  // namespace ravix::test::elsewhere
