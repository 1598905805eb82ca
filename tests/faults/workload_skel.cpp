/*
 * Answers a mirror call by copying its input into a large heap block, calling leaf and passing the
 * copy on to the same method of a service opened by name, whose output lands directly in the
 * caller's buffer.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "ZAL/module.h"
#include "idl/skeleton.h"
#include "idl/stub.h"
#include "workload.h"

extern "C" int leaf(int count);

namespace ravix::test::workload {
namespace {

constexpr size_t kMoreThanTheInitialHeap = 4 << 20;

int ask_application(std::span<const uint8_t> bytes, std::span<uint8_t> mirrored) {
  remote_handle service = 0;
  if (const int code = remote_handle_open(kServiceName, &service)) return code;
  const auto invoke = [&](uint32_t sc, remote_arg* args) {
    return remote_handle_invoke(service, sc, args);
  };
  const int code = idl::call<remote_arg>(invoke, kMirror, bytes, mirrored);
  const int close_code = remote_handle_close(service);
  // The handle is closed even after a failed call, and the call's error then outranks the close's.
  return code != OMN_SUCCESS ? code : close_code;
}

int mirror(std::span<const uint8_t> bytes, std::span<uint8_t> mirrored) {
  // The size is never zero, even for empty input, so null can only mean that memory ran out.
  const std::unique_ptr<uint8_t, decltype(&free)> block(
      static_cast<uint8_t*>(malloc(kMoreThanTheInitialHeap + bytes.size())), free);
  if (!block) return OMN_ERR_NOMEMORY;
  std::copy(bytes.begin(), bytes.end(), block.get());

  thread_local int calls = 0;
  calls = leaf(calls);
  return ask_application({block.get(), bytes.size()}, mirrored);
}

}  // namespace

ZAL_SKELETON(fault_workload) { return idl::dispatch(sc, args, idl::on(kMirror, mirror)); }

}  // namespace ravix::test::workload
