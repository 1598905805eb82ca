// SHA-1 and SHA-256 (FIPS 180-4).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ravix {

using ByteView = std::span<const uint8_t>;

inline constexpr size_t kShaBlockSize = 64;
inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;

using Sha256Digest = std::array<uint8_t, kSha256Size>;

// A digest as text is two hexadecimal digits a byte, the first byte first.
inline constexpr size_t kHexDigitsPerByte = 2;
inline constexpr size_t kSha256HexDigits = kHexDigitsPerByte * kSha256Size;

template <size_t kWords>
struct ShaContext {
  alignas(uint64_t) std::array<uint32_t, kWords> state;
  uint64_t length;                             // bytes taken so far
  std::array<uint8_t, kShaBlockSize> pending;  // the last length % 64 of them
};
using Sha1Context = ShaContext<kSha1Size / sizeof(uint32_t)>;
using Sha256Context = ShaContext<kSha256Size / sizeof(uint32_t)>;

// Each Final wipes its context.
void pl_pbl_SHA1Init(Sha1Context* context);
void pl_pbl_SHA1Update(Sha1Context* context, const void* data, size_t length);
void pl_pbl_SHA1Final(uint8_t* digest, Sha1Context* context);
void pl_pbl_SHA1Hash(const void* data, size_t length, uint8_t* digest);
void pl_pbl_SHA1Transform(uint32_t* state, const uint8_t* block);

// Init does nothing without a context, and Final nothing without a digest.
void PL_B7_SHA256_Init(Sha256Context* context);
void PL_B7_SHA256_Update(Sha256Context* context, const void* data, size_t length);
void PL_B7_SHA256_Final(uint8_t* digest, Sha256Context* context);
// Uses the processor's own transform when the state is aligned to 8 bytes and the blocks to 4.
void PL_SHA256_Transform(uint32_t* state, const uint8_t* blocks, size_t count = 1);

[[nodiscard]] Sha256Digest sha256(ByteView data);

}  // namespace ravix
