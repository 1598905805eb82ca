// What SHA-1 and SHA-256 share: cutting the input into blocks, and the final padding.
#pragma once

#include <algorithm>

#include "big_endian.h"
#include "security/sha.h"

namespace ravix {

using BlockTransform = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

// Only a partial block is ever copied into `pending`; whole blocks go to the transform from the
// input itself. After 100 bytes, one block is hashed and 36 bytes wait. A further 30 bytes give 28
// to complete that block and leave 2 pending.
template <size_t kWords>
void sha_update(ShaContext<kWords>& context, BlockTransform transform, const void* data,
                size_t length) {
  ByteView input(static_cast<const uint8_t*>(data), length);
  const size_t held = context.length % kShaBlockSize;
  context.length += length;

  if (held != 0) {
    const size_t taken = std::min(kShaBlockSize - held, input.size());
    std::copy_n(input.begin(), taken, context.pending.begin() + held);
    // Still short of a block: going on would copy over the start of `pending`.
    if (held + taken < kShaBlockSize) return;
    transform(context.state.data(), context.pending.data(), 1);
    input = input.subspan(taken);
  }
  const size_t blocks = input.size() / kShaBlockSize;
  if (blocks != 0) transform(context.state.data(), input.data(), blocks);
  std::copy(input.begin() + blocks * kShaBlockSize, input.end(), context.pending.begin());
}

template <size_t kWords>
void sha_final(ShaContext<kWords>& context, BlockTransform transform, uint8_t* digest) {
  static constexpr std::array<uint8_t, kShaBlockSize> kPadding = {0x80};
  std::array<uint8_t, sizeof(uint64_t)> bit_count;
  // Taken before the padding, because sha_update adds the padding to `length` too.
  store_be(bit_count.data(), context.length * CHAR_BIT);

  // Ranges from 1 to 64, so the 0x80 byte always fits: 3 bytes of input get 53, and 56 bytes get
  // 64, which makes two blocks.
  const size_t padding = kShaBlockSize - (context.length + bit_count.size()) % kShaBlockSize;
  sha_update(context, transform, kPadding.data(), padding);
  sha_update(context, transform, bit_count.data(), bit_count.size());
  for (size_t word = 0; word < kWords; ++word)
    store_be(digest + word * sizeof(uint32_t), context.state[word]);
  context = {};
}

}  // namespace ravix
