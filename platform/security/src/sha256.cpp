/*
 * Hashes bytes with SHA-256, in one call or in steps over a Sha256Context. Init loads the starting
 * state, Update feeds input through the shared framing, and Final pads and writes the digest, so
 * they must run in that order. The framing calls back PL_SHA256_Transform, which picks the
 * processor's transform or the portable one for each run of whole blocks.
 */
#include <bit>

#include "base/arithmetic.h"
#include "sha256_transform.h"
#include "sha_framing.h"

namespace ravix {
namespace {

constexpr Sha256Constants kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

using std::rotr;

uint32_t sum0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
uint32_t sum1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
// Unlike in the sums, the last term is a shift, so low bits drop out: sigma0(1) is 0x02000000 ^
// 0x00004000 ^ 0 = 0x02004000.
uint32_t sigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
uint32_t sigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }

void compress(uint32_t* state, const uint8_t* block, const Sha256Constants& constants) {
  std::array<uint32_t, kSha256Rounds> w;
  for (size_t t = 0; t < 16; ++t) w[t] = load_be<uint32_t>(block + t * sizeof(uint32_t));
  // Each further word needs four earlier ones, so the order is fixed: w[16] comes from w[14],
  // w[9], w[1] and w[0]. Sums wrap modulo 2^32, as the algorithm requires.
  for (size_t t = 16; t < w.size(); ++t)
    w[t] = sigma1(w[t - 2]) + w[t - 7] + sigma0(w[t - 15]) + w[t - 16];

  std::array<uint32_t, 8> v;
  std::copy_n(state, v.size(), v.begin());
  for (size_t t = 0; t < w.size(); ++t) {
    const auto [a, b, c, d, e, f, g, h] = v;
    // The bracketed term takes each bit from f where e has a 1 and from g where it has a 0.
    const uint32_t t1 = h + sum1(e) + ((e & f) ^ (~e & g)) + constants[t] + w[t];
    const uint32_t t2 = sum0(a) + ((a & b) ^ (a & c) ^ (b & c));
    v = {t1 + t2, a, b, c, d + t1, e, f, g};
  }
  // The rounds ran on a copy because the state from before the block is added back here.
  for (size_t word = 0; word < v.size(); ++word) state[word] += v[word];
}

}  // namespace

void sha256_transform_portable(uint32_t* state, const uint8_t* blocks,
                               const Sha256Constants& constants, size_t count) {
  for (size_t block = 0; block < count; ++block)
    compress(state, blocks + block * kShaBlockSize, constants);
}

void PL_SHA256_Transform(uint32_t* state, const uint8_t* blocks, size_t count) {
  // sha_update passes whole blocks straight from the caller's buffer, which may start at any
  // address. Input off a 4-byte boundary, or a state off an 8-byte one, takes the portable path,
  // which loads its words from bytes.
  const bool aligned = is_aligned(reinterpret_cast<uintptr_t>(state), sizeof(uint64_t)) &&
                       is_aligned(reinterpret_cast<uintptr_t>(blocks), sizeof(uint32_t));
  (aligned ? PL_K7SHA256_Transform : sha256_transform_portable)(state, blocks, kRoundConstants,
                                                                count);
}

void PL_B7_SHA256_Init(Sha256Context* context) {
  if (!context) return;
  *context = {.state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c,
                        0x1f83d9ab, 0x5be0cd19}};
}

void PL_B7_SHA256_Update(Sha256Context* context, const void* data, size_t length) {
  sha_update(*context, PL_SHA256_Transform, data, length);
}

void PL_B7_SHA256_Final(uint8_t* digest, Sha256Context* context) {
  // With a null digest nothing is finished, and the context keeps its state.
  if (digest) sha_final(*context, PL_SHA256_Transform, digest);
}

Sha256Digest sha256(ByteView data) {
  Sha256Context context;
  Sha256Digest digest;
  PL_B7_SHA256_Init(&context);
  PL_B7_SHA256_Update(&context, data.data(), data.size());
  PL_B7_SHA256_Final(digest.data(), &context);
  return digest;
}

}  // namespace ravix
