#include "vote_table.h"

#include "ZAL/std.h"
#include "base/heap.h"
#include "base/lock.h"
#include "kavo/system.h"
#include "sysmon/sysmon.h"

#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) ::ravix::rpc_malloc(size)
#define uthash_free(block, size) ::ravix::rpc_free(block)
#include <uthash.h>

namespace ravix::power {
namespace {

// The names that log readers know these steps by.
constexpr char kRegisterStep[] = "get_unique_ctx_and_update_client_record";
constexpr char kLookupStep[] = "get_unique_ctx_and_destroy";
constexpr char kReleaseStep[] = "release_skel_power_vote";

struct Client {
  void* context;
  MallocPtr<void> internal_context;
  UT_hash_handle hh;
};

struct Skel {
  SkelName name;
  Client* clients;
  UT_hash_handle hh;
};

constinit Mutex mutex;
constinit Skel* skels = nullptr;

template <typename Record>
Record* next_of(const Record* record) {
  return static_cast<Record*>(record->hh.next);
}

// Gives the record to the table, or frees it and gives NULL when the table cannot grow.
template <typename Record>
Record* add(Record*& table, StackPtr<Record> record, const void* key, size_t key_size) {
  HASH_ADD_KEYPTR(hh, table, key, key_size, record.get());
  if (record->hh.tbl) return record.release();
  kavo_printf("%s malloc failed while adding obj 0x%x to hash table\n", kRegisterStep,
              dsp_address(record.get()));
  return nullptr;
}

template <typename Record>
void erase(Record*& table, Record* record) {
  const StackPtr<Record> owner(record);
  HASH_DELETE(hh, table, record);
}

Skel* find_skel(const SkelName& name) {
  Skel* skel = nullptr;
  HASH_FIND(hh, skels, name.text, strlen(name.text), skel);
  return skel;
}

Client* find_in(const Skel* skel, void* context) {
  Client* client = nullptr;
  if (skel) HASH_FIND(hh, skel->clients, &context, sizeof context, client);
  return client;
}

// A table that cannot grow leaves the registration empty without being an error of the heap.
int register_locked(const SkelName& name, void* context, Registration& registration) {
  Skel* skel = find_skel(name);
  if (!skel) {
    auto record = stack_make<Skel>(name);
    if (!record) return fail(OMN_ERR_NOSTACKMEMORY);
    const char* key = record->name.text;
    skel = add(skels, std::move(record), key, strlen(key));
    if (!skel) return OMN_SUCCESS;
  }

  Client* client = find_in(skel, context);
  if (!client) {
    auto record = stack_make<Client>(context);
    if (record) record->internal_context.reset(malloc(1));
    if (!record || !record->internal_context) return fail(OMN_ERR_NOSTACKMEMORY);
    const void* key = &record->context;
    client = add(skel->clients, std::move(record), key, sizeof context);
    if (!client) return OMN_SUCCESS;
    registration.is_new = true;
  }
  registration.internal_context = client->internal_context.get();
  return OMN_SUCCESS;
}

}  // namespace

SkelName::SkelName(const char* path) { std_strlcpy(text, path, kSize); }

Registration register_client(const SkelName& name, void* context) {
  Registration registration;
  ScopedLock lock(mutex);
  const int code = register_locked(name, context, registration);
  lock.unlock();
  if (!registration.internal_context) {
    RAVIX_LOG(ZAL_LOG_ERROR,
              "Error: 0x%x :%s: failed for the user context 0x%p & internal context 0x%p \n", code,
              kRegisterStep, context, registration.internal_context);
  }
  return registration;
}

void* find_client(const SkelName& name, void* context) {
  ScopedLock lock(mutex);
  const Skel* skel = find_skel(name);
  if (const Client* client = find_in(skel, context)) return client->internal_context.get();
  lock.unlock();
  if (skel) {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s:Internal context not found for %s user context 0x%p\n",
              kLookupStep, name.text, context);
  } else {
    RAVIX_LOG(ZAL_LOG_ERROR, "%s:Record not found for %s user context 0x%p\n", kLookupStep,
              name.text, context);
  }
  return nullptr;
}

void remove_client(const SkelName& name, void* context) {
  ScopedLock lock(mutex);
  Skel* skel = find_skel(name);
  if (Client* client = find_in(skel, context)) erase(skel->clients, client);
}

bool log_other_users(const SkelName& name, void* context) {
  ScopedLock lock(mutex);
  const Skel* own = find_skel(name);
  bool found = false;
  for (const Skel* skel = skels; skel; skel = next_of(skel)) {
    if (skel == own || !find_in(skel, context)) continue;
    RAVIX_LOG(ZAL_LOG_HIGH, "user ctx 0x%p is shared with %s\n", context, skel->name.text);
    found = true;
  }
  return found;
}

int end_vote(const root_pd::Connection& driver, void* internal_context, void* context) {
  const int code = driver.invoke(PlatformMethod::PowerDestroy, internal_context);
  sysmon_deadline_driven_dcvs_context_destroy(internal_context, context);
  return code;
}

void end_all_votes(const root_pd::Connection& driver, const SkelName& name) {
  ScopedLock lock(mutex);
  Skel* skel = find_skel(name);
  if (!skel) return;
  for (Client *client = skel->clients, *next; client; client = next) {
    next = next_of(client);
    if (end_vote(driver, client->internal_context.get(), client->context) == OMN_SUCCESS) {
      erase(skel->clients, client);
    } else {
      RAVIX_LOG(ZAL_LOG_ERROR, "ERROR:%s: failed for skel %s & context 0x%x ", kReleaseStep,
                name.text, client->context);
    }
  }
  if (!skel->clients) erase(skels, skel);
}

void forget_all_clients() {
  ScopedLock lock(mutex);
  while (Skel* skel = skels) {
    while (skel->clients) erase(skel->clients, skel->clients);
    erase(skels, skel);
  }
}

}  // namespace ravix::power
