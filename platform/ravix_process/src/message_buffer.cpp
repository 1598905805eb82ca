#include "message_buffer.h"

#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "base/heap.h"
#include "wire/thread_queue.h"

namespace ravix {

constexpr uint32_t kInitialGrowableSize = 3 * kKiB;

int MessageBuffer::allocate(Kind kind) {
  const bool fixed = kind == Kind::Fixed;
  const uint32_t size = fixed ? kFixedMessageBufferSize : kInitialGrowableSize;
  data_ = fixed ? rpc_calloc(1, size) : rpc_stack_calloc(1, size);
  if (!data_) return fail(fixed ? OMN_ERR_NORPCMEMORY : OMN_ERR_NOSTACKMEMORY);
  size_ = size;
  kind_ = kind;
  return OMN_SUCCESS;
}

int MessageBuffer::grow(uint32_t size) {
  if (kind_ == Kind::Fixed || size <= size_) return OMN_ERR_BUFFERTOOSMALL;
  void* grown = rpc_stack_realloc(data_, size);
  if (!grown) return fail(OMN_ERR_NOSTACKMEMORY);
  data_ = grown;
  size_ = size;
  clear();
  return OMN_SUCCESS;
}

void MessageBuffer::clear() { memset(data_, 0, size_); }

void MessageBuffer::release() {
  if (!data_) return;
  (kind_ == Kind::Fixed ? rpc_free : rpc_stack_free)(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace ravix
