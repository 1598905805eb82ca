// A hash table of records from the framework heap, and the making of such records.
#pragma once

#include <cstring>
#include <string_view>

#include "base/assert.h"
#include "base/error.h"
#include "base/heap.h"
#include "kavo/system.h"

#define HASH_NONFATAL_OOM 1
#include <uthash.h>

namespace ravix::mod_table {

// The text that make_with_text() placed behind a record.
template <typename Record>
char* text_of(Record& record) {
  return reinterpret_cast<char*>(&record + 1);
}

// A record and a terminated copy of `text` in one block, followed by `spare` zeros.
template <typename Record>
[[nodiscard]] RpcPtr<Record> make_with_text(std::string_view text, size_t spare = 0) {
  RpcPtr<Record> record(
      construct_in<Record>(rpc_calloc(1, sizeof(Record) + text.size() + 1 + spare)));
  if (record) memcpy(text_of(*record), text.data(), text.size());
  return record;
}

inline std::string_view key_of(const uint32_t& handle) {
  return {reinterpret_cast<const char*>(&handle), sizeof handle};
}

// A Record has a member `hh` for the table's links. The owner of a registry guards it.
template <typename Record>
class Registry {
 public:
  [[nodiscard]] size_t size() const { return HASH_COUNT(head_); }

  [[nodiscard]] Record* find(std::string_view key) const {
    Record* found = nullptr;
    HASH_FIND(hh, head_, key.data(), key.size(), found);
    return found;
  }

  // Takes the record over, unless it fails. The key's bytes must lie in the record.
  [[nodiscard]] int add(RpcPtr<Record>& record, std::string_view key, const char* caller) {
    Record* added = record.get();
    check_integrity(caller);
    HASH_ADD_KEYPTR(hh, head_, key.data(), key.size(), added);
    if (!added->hh.tbl) {
      kavo_printf("%s malloc failed while adding obj 0x%x to hash table\n", caller, added);
      return fail(OMN_ERR_NOMEMORY);
    }
    static_cast<void>(record.release());  // the table owns it now
    check_integrity(caller);
    return OMN_SUCCESS;
  }

  RpcPtr<Record> remove(Record& record) {
    HASH_DELETE(hh, head_, &record);
    return RpcPtr<Record>(&record);
  }

  RpcPtr<Record> remove_oldest() { return head_ ? remove(*head_) : nullptr; }

  void clear() {
    while (head_) remove_oldest();
  }

 private:
  // Modules share this address space, and a damaged table would route calls into the wild.
  void check_integrity(const char* caller) const {
    if (!head_) return;
    const UT_hash_table* table = head_->hh.tbl;
    const bool intact = table && table->num_buckets && table->buckets && table->tail;
    if (!intact) {
      RAVIX_LOG(ZAL_LOG_ERROR, "%s: Detected corruption in hash table, crashing the system",
                caller);
    }
    RAVIX_ASSERT(intact);
  }

  Record* head_ = nullptr;
};

}  // namespace ravix::mod_table
