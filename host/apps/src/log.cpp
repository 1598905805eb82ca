/*
 * Brings a PD's log records to a callback by one of two routes. With a slot queue, the PD calls
 * RecordService, on the thread of its listener. With a shared ring, a thread started here waits
 * for the PD to report bytes and reads them from the ring.
 */
#include "apps/log.h"

#include <cstring>
#include <mutex>

#include "idl/skeleton.h"
#include "interfaces/zint_current_process.h"
#include "interfaces/zintmsgd.h"
#include "log_ring.h"
#include "wire/forwarded_log.h"
#include "wire/handles.h"

namespace ravix::apps {
namespace {

constexpr int32_t kAnyHeap = 0;

template <size_t N>
std::string text_of(const char (&field)[N]) {
  // A field filled to its last byte has no terminator; strnlen then stops at N.
  return {field, strnlen(field, N)};
}

// Ends when a wait fails or reports 0 bytes, and reads the rest in either case.
void read_until_off(const Endpoint& control, LogRing ring) {
  uint64_t bytes = 0;
  while (control.call(zintmsgd_zint1::kWait, &bytes) == OMN_SUCCESS && bytes != 0) ring.read(bytes);
  ring.read_rest();
}

}  // namespace

int set_runtime_logging(Pd& pd, uint32_t mask, const std::vector<std::string>& filters) {
  std::vector<const char*> texts;
  texts.reserve(filters.size());
  for (const std::string& filter : filters) texts.push_back(filter.c_str());
  return pd.endpoint(kCurrentProcess1Handle)
      .call(idl::in_session(zint_current_process::kSetLoggingParams2), mask, texts);
}

// The zintmsgd_apps service. The PD's listener keeps it, so it may outlive its callback.
class LogForwarding::RecordService : public Service {
 public:
  explicit RecordService(LogCallback callback) : callback_(std::move(callback)) {}

  int invoke(uint32_t sc, Arg* args) override {
    return idl::dispatch(sc, args, on(zintmsgd_apps::kLog, &RecordService::log, this));
  }

  void close() {
    // Waits for a running callback; later records get OMN_ERR_NOINSTANCE. The callback must not
    // lead back here, as the mutex is not recursive.
    const std::scoped_lock lock(mutex_);
    callback_ = nullptr;
  }

 private:
  int log(std::span<const uint8_t> bytes) {
    zintmsgd_msg_slot record;
    if (bytes.size() != sizeof record) return OMN_ERR_BADSIZE;
    memcpy(&record, bytes.data(), sizeof record);

    const std::scoped_lock lock(mutex_);
    if (!callback_) return OMN_ERR_NOINSTANCE;
    callback_({text_of(record.message), record.level, text_of(record.file), record.line,
               record.thread_id, record.process_id});
    return OMN_SUCCESS;
  }

  std::mutex mutex_;  // held while the callback runs
  LogCallback callback_;
};

LogForwarding::LogForwarding(Pd& pd, SlotQueue queue, LogCallback callback)
    : control_(pd.endpoint(kZintmsgd1Handle)),
      records_(std::make_shared<RecordService>(std::move(callback))) {
  // Widened first, so the product cannot wrap before the check.
  const uint64_t size = uint64_t{queue.slots} * sizeof(zintmsgd_msg_slot);
  if (size > INT32_MAX) throw Error(OMN_ERR_BADSIZE, "cannot start the log's slot queue");

  const Handle starter = pd.open(zintmsgd_zint::kName);
  // Offered before the queue starts, so that the first record finds its service.
  pd.services().offer(zintmsgd_apps::kName, records_);
  uint32_t address = 0;
  if (const int code = starter.call(zintmsgd_zint::kInit, kAnyHeap, zintmsgd_zint::kDefaultIonFlags,
                                    0, static_cast<int32_t>(size), &address)) {
    // The PD's services still hold records_, and no destructor runs after a throw here, so the
    // callback must be dropped now.
    records_->close();
    throw Error(code, "cannot start the log's slot queue");
  }
}

LogForwarding::LogForwarding(Pd& pd, SharedRing ring, LogCallback callback)
    : control_(pd.endpoint(kZintmsgd1Handle)) {
  uint64_t address = 0;
  if (const int code =
          control_.call(zintmsgd_zint1::kInit3, kAnyHeap, zintmsgd_zint::kDefaultIonFlags,
                        ring.filter, ring.size, &address)) {
    throw Error(code, "cannot start the log's ring");
  }
  if (address == 0) throw Error(OMN_ERR_NOTREADY, "the log's ring already has a reader");
  reader_ = std::jthread(read_until_off, control_,
                         LogRing(pd.loan_at(address), ring.size, std::move(callback)));
}

LogForwarding::~LogForwarding() {
  // This comes first because destroying reader_ joins its thread, which returns only when its wait
  // ends. Closing afterwards lets records sent in the meantime still reach the callback.
  control_.call(zintmsgd_zint1::kDeinit);
  if (records_) records_->close();
}

}  // namespace ravix::apps
