#include <bit>

#include "sha_framing.h"

namespace ravix {
namespace {

constexpr int kRounds = 80;
constexpr int kRoundsPerStage = 20;

// The round function plus the round constant.
uint32_t mix(int round, uint32_t b, uint32_t c, uint32_t d) {
  switch (round / kRoundsPerStage) {
    case 0:
      return ((b & c) | (~b & d)) + 0x5a827999;
    case 1:
      return (b ^ c ^ d) + 0x6ed9eba1;
    case 2:
      return ((b & c) | (b & d) | (c & d)) + 0x8f1bbcdc;
    default:
      return (b ^ c ^ d) + 0xca62c1d6;
  }
}

void transform_blocks(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (size_t block = 0; block < count; ++block)
    pl_pbl_SHA1Transform(state, blocks + block * kShaBlockSize);
}

}  // namespace

void pl_pbl_SHA1Transform(uint32_t* state, const uint8_t* block) {
  std::array<uint32_t, kRounds> w;
  for (size_t t = 0; t < 16; ++t) w[t] = load_be<uint32_t>(block + t * sizeof(uint32_t));
  for (size_t t = 16; t < kRounds; ++t)
    w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  std::array<uint32_t, 5> v;
  std::copy_n(state, v.size(), v.begin());
  for (int t = 0; t < kRounds; ++t) {
    const auto [a, b, c, d, e] = v;
    v = {std::rotl(a, 5) + mix(t, b, c, d) + e + w[t], a, std::rotl(b, 30), c, d};
  }
  for (size_t word = 0; word < v.size(); ++word) state[word] += v[word];
}

void pl_pbl_SHA1Init(Sha1Context* context) {
  *context = {.state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}};
}

void pl_pbl_SHA1Update(Sha1Context* context, const void* data, size_t length) {
  sha_update(*context, transform_blocks, data, length);
}

void pl_pbl_SHA1Final(uint8_t* digest, Sha1Context* context) {
  sha_final(*context, transform_blocks, digest);
}

void pl_pbl_SHA1Hash(const void* data, size_t length, uint8_t* digest) {
  Sha1Context context;
  pl_pbl_SHA1Init(&context);
  pl_pbl_SHA1Update(&context, data, length);
  pl_pbl_SHA1Final(digest, &context);
}

}  // namespace ravix
