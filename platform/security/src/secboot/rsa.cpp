#include "secboot/rsa.h"

#include <algorithm>

#include "base/heap.h"
#include "big_endian.h"
#include "bigint.h"

namespace ravix {
namespace {

constexpr uint32_t kSmallExponent = 3;
constexpr uint32_t kUsualExponent = 65537;
constexpr size_t kLeastPadding = 11;  // 00 01, eight times ff, 00

constexpr uint8_t kSha1DigestInfo[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                       0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256DigestInfo[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                         0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// Too large for the stacks that verification runs on.
struct Numbers {
  BIGINT modulus, exponent, signature, opened, expected;
  std::array<uint8_t, kMaxRsaSize> block;
};

bool read(BIGINT& number, ByteView bytes) {
  return pl_secmath_BIGINT_read_unsigned_bin(&number, bytes.data(), bytes.size()) == Secmath::Ok;
}

void pad(std::span<uint8_t> block, ByteView prefix, ByteView digest) {
  std::fill(block.begin(), block.end(), 0xff);
  block[0] = 0x00;
  block[1] = 0x01;
  const auto digest_start = std::copy_backward(digest.begin(), digest.end(), block.end());
  const auto prefix_start = std::copy_backward(prefix.begin(), prefix.end(), digest_start);
  prefix_start[-1] = 0x00;
}

}  // namespace

ByteView digest_info(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Sha1 ? ByteView(kSha1DigestInfo) : ByteView(kSha256DigestInfo);
}

Secboot pl_secboot_verify_exponent(ByteView exponent) {
  while (!exponent.empty() && exponent.front() == 0) exponent = exponent.subspan(1);
  if (exponent.size() > sizeof(uint32_t)) return Secboot::Failed;
  const auto value = load_be<uint32_t>(exponent.data(), exponent.size());
  return value == kSmallExponent || value == kUsualExponent ? Secboot::Ok : Secboot::Failed;
}

// The expected block is built and compared whole: nothing of the attacker's is parsed.
Secboot verify_rsa(const RsaKey& key, ByteView signature, ByteView prefix, ByteView digest) {
  const auto numbers = malloc_make<Numbers>();
  if (!numbers) return Secboot::Failed;
  if (key.modulus.size() > numbers->block.size() || !read(numbers->modulus, key.modulus) ||
      !read(numbers->exponent, key.exponent) || !read(numbers->signature, signature) ||
      pl_secmath_BIGINT_modexp(numbers->opened, numbers->signature, numbers->exponent,
                               numbers->modulus) != Secmath::Ok) {
    return Secboot::ArithmeticFailed;
  }

  const std::span block(numbers->block.data(), key.modulus.size());
  if (block.size() < prefix.size() + digest.size() + kLeastPadding)
    return Secboot::BadImageSignature;
  pad(block, prefix, digest);
  const bool matches =
      read(numbers->expected, block) && numbers->expected.limbs == numbers->opened.limbs;
  return matches ? Secboot::Ok : Secboot::BadImageSignature;
}

}  // namespace ravix
