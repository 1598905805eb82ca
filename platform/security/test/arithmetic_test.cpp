// Hashes, big integers and dates, against published values and OpenSSL.
#include <gmock/gmock.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "bigint.h"
#include "calendar.h"
#include "montgomery.h"
#include "secboot/hash_provider.h"
#include "security/sha.h"

namespace ravix {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::ElementsAre;

// The seed is fixed, so a run repeats its values. The sequence is shared by the tests of this
// file, though, so running a subset or another order gives a test different data.
std::mt19937 generator(1);

Bytes random_bytes(size_t size) {
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = generator();
  return bytes;
}

// Two lower-case digits per byte, high half first, so 0xa9 gives "a9".
std::string hex(ByteView bytes) {
  std::string text;
  for (const uint8_t byte : bytes)
    text += {"0123456789abcdef"[byte / 16], "0123456789abcdef"[byte % 16]};
  return text;
}

TEST(Sha, GivesThePublishedVectors) {
  // The alignment puts the text at a word boundary. The length 56 leaves out the terminating zero
  // and is chosen for the padding: 56 bytes, the 0x80 byte and the 8-byte bit count make 65, one
  // more than a block, so a second block is needed.
  alignas(4) const uint8_t text[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  std::array<uint8_t, kSha1Size> sha1;
  pl_pbl_SHA1Hash(text, 3, sha1.data());
  EXPECT_EQ(hex(sha1), "a9993e364706816aba3e25717850c26c9cd0d89d");
  pl_pbl_SHA1Hash(text, 56, sha1.data());
  EXPECT_EQ(hex(sha1), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(hex(sha256({text, 3})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256({text, 56})),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

  // Blocks at an odd address go through the portable transform.
  const Bytes letters(1'000'001, 'a');
  // One letter more than a million is allocated, so that a million remain from either offset and
  // both give the same digest.
  for (const size_t offset : {0, 1}) {
    EXPECT_EQ(hex(sha256({&letters[offset], 1'000'000})),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(Sha, AgreesWithOpenSslAtEveryLengthAndSplit) {
  // 200 bytes are three blocks of 64 and 8 more, so the lengths meet every fill level of a partly
  // filled block, including the ones where the padding spills into another block.
  const Bytes data = random_bytes(200);
  for (size_t length = 0; length <= data.size(); ++length) {
    std::array<uint8_t, kSha1Size> expected1, actual1;
    Sha256Digest expected256, actual256;
    SHA1(data.data(), length, expected1.data());
    SHA256(data.data(), length, expected256.data());
    // A split at 0 or at the full length hands one of the updates an empty piece, which must leave
    // the digest as it is.
    for (size_t split = 0; split <= length; ++split) {
      Sha1Context context1;
      Sha256Context context256;
      pl_pbl_SHA1Init(&context1);
      PL_B7_SHA256_Init(&context256);
      for (const ByteView piece :
           {ByteView(data).first(split), ByteView(data).subspan(split, length - split)}) {
        pl_pbl_SHA1Update(&context1, piece.data(), piece.size());
        PL_B7_SHA256_Update(&context256, piece.data(), piece.size());
      }
      pl_pbl_SHA1Final(actual1.data(), &context1);
      PL_B7_SHA256_Final(actual256.data(), &context256);
      ASSERT_TRUE(actual1 == expected1 && actual256 == expected256)
          << length << " split at " << split;
    }
  }
}

TEST(HashProvider, RefusesAnOutputShorterThanTheDigest) {
  const Bytes data(4);
  // One byte short of a SHA-256 digest. The refusal leaves the handle open, so it still has to be
  // released below.
  Bytes digest(kSha256Size - 1);
  const ceml_iovec input = data;
  const std::span<uint8_t> output = digest;
  ceml_handle* handle = nullptr;
  ASSERT_EQ(PL_CeMLHashInit(&handle, HashAlgorithm::Sha256), CeML::Ok);
  EXPECT_EQ(PL_CeMLHashAtomic(handle, {&input, 1}, {&output, 1}), CeML::BadArgument);
  EXPECT_EQ(PL_CeMLHashDeInit(&handle), CeML::Ok);
}

// Reads big-endian bytes, the order BN_bin2bn takes too. The check is an EXPECT because gtest's
// ASSERT macros need a function that returns void; after a failure the caller goes on with
// whatever the value then holds.
BIGINT number(const Bytes& bytes) {
  BIGINT value;
  EXPECT_EQ(pl_secmath_BIGINT_read_unsigned_bin(&value, bytes.data(), bytes.size()), Secmath::Ok);
  return value;
}

// Computes the power with OpenSSL and with the code under test and compares the limbs. A failed
// ASSERT in here ends this helper but not the test that called it.
void expect_same_power(const Bytes& base, const Bytes& exponent, const Bytes& modulus) {
  const auto big = [](const Bytes& bytes) {
    return std::shared_ptr<BIGNUM>(BN_bin2bn(bytes.data(), std::ssize(bytes), nullptr), BN_free);
  };
  const std::shared_ptr<BN_CTX> context(BN_CTX_new(), BN_CTX_free);
  const auto power = big({0});
  // The temporary numbers live until the end of this full expression, so the raw pointers stay
  // valid for the call.
  ASSERT_TRUE(BN_mod_exp(power.get(), big(base).get(), big(exponent).get(), big(modulus).get(),
                         context.get()));
  Bytes expected(modulus.size());
  // The power is below the modulus, so it fits the modulus's length; leading zeros fill the rest.
  // It then goes through the same reader as the operands, which makes the limbs comparable.
  BN_bn2binpad(power.get(), expected.data(), std::ssize(expected));

  BIGINT result;
  ASSERT_EQ(pl_secmath_BIGINT_modexp(result, number(base), number(exponent), number(modulus)),
            Secmath::Ok);
  EXPECT_EQ(result.limbs, number(expected).limbs)
      << hex(base) << " ^ " << hex(exponent) << " mod " << hex(modulus);
}

TEST(BigInt, PowersAgreeWithOpenSslAtEverySize) {
  // Steps of 8 bytes keep the number of 32-bit limbs even, which the exponentiation requires. 384
  // bytes is the longest number the reader takes.
  for (size_t size = 16; size <= 384; size += 8) {
    Bytes smallest(size, 0), ordinary = random_bytes(size);
    // The front byte is the most significant. 0x40 there and a last bit of 1 make the smallest
    // modulus of this size that is accepted: the top limb is high enough and the number is odd.
    smallest.front() = 0x40;
    smallest.back() = 1;
    ordinary.front() |= 0x40;
    ordinary.back() |= 1;
    for (const Bytes& modulus : {smallest, ordinary, Bytes(size, 0xff)}) {
      Bytes largest = modulus, any = random_bytes(size);
      // An odd modulus ends in a byte of at least 1, so taking 1 away needs no borrow and gives
      // the largest permitted base, m - 1. Its cube modulo m is m - 1 again.
      --largest.back();
      // A top byte of at most 0x3f keeps this base below each of the three moduli, whose top bytes
      // are at least 0x40.
      any.front() &= 0x3f;
      for (const Bytes& base : {Bytes{0}, Bytes{1}, largest}) expect_same_power(base, {3}, modulus);
      for (const Bytes& exponent :
           {Bytes{0}, Bytes{1}, Bytes{2}, Bytes{1, 0, 1}, random_bytes(size <= 32 ? size : 2)}) {
        expect_same_power(any, exponent, modulus);
      }
    }
  }
  // The modulus is the square of the base, so the power is 0.
  const Bytes ones(8, 0xff);
  // (2^64 - 1)^2 is 2^128 - 2^65 + 1, the sixteen bytes given here. A result left at the modulus
  // itself, though congruent to 0, would fail the comparison of limbs.
  expect_same_power(ones, {3},
                    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0, 0, 0, 0, 1});
}

TEST(BigInt, RefusesOperandsThatItCannotServe) {
  Bytes longer(17, 0);
  // This is 2^128 + 1. Its low 16 bytes are just 1, so a comparison that looked at as many limbs
  // as the modulus has would take it for a small base.
  longer.front() = longer.back() = 1;
  const std::pair<Bytes, Bytes> bases_and_moduli[] = {
      {{2}, Bytes(16, 0xfe)},              // even
      {{2}, Bytes(16, 0x3f)},              // a low top limb
      {{2}, Bytes(12, 0xff)},              // an odd number of limbs
      {Bytes(16, 0xff), Bytes(16, 0xff)},  // not above the base
      {longer, Bytes(16, 0xff)},           // above only the base's low limbs
  };
  BIGINT result;
  for (const auto& [base, modulus] : bases_and_moduli) {
    EXPECT_EQ(pl_secmath_BIGINT_modexp(result, number(base), number({3}), number(modulus)),
              Secmath::Failed)
        << hex(modulus);
  }
  EXPECT_EQ(pl_secmath_BIGINT_read_unsigned_bin(&result, Bytes(385).data(), 385),
            Secmath::BadLength);
}

#ifdef __SIZEOF_INT128__
TEST(Montgomery, ProductsAreTheSameTwoLimbsAtATime) {
  // The limb counts are even because the wide version takes two at a time; 6 is a count that is
  // not a multiple of four.
  for (const uint32_t n : {4u, 6u, 64u, kBigIntLimbs}) {
    std::vector<Limb> ordinary(n), largest(n, UINT32_MAX), smallest(n, 0);
    for (Limb& limb : ordinary) limb = generator();
    // Limbs run from least to most significant, the reverse of the byte strings above: front makes
    // the modulus odd and back sets its size.
    ordinary.front() |= 1;
    ordinary.back() |= kSmallestTopLimb;
    smallest.front() = 1;
    smallest.back() = kSmallestTopLimb;
    for (const std::vector<Limb>& m : {ordinary, largest, smallest}) {
      // Montgomery reduction needs the negated inverse of the lowest limb modulo 2^32, which
      // exists because the modulus is odd. For 0xffffffff, which is -1 and its own inverse, this
      // gives 1.
      const Limb m_prime = -pl_inverse32(m.front());
      for (int round = 0; round < 20; ++round) {
        // Operands below R, some of them above m, as the products that come back in are.
        std::vector<Limb> a(n), b(n);
        // In rounds 0, 4, 8, 12 and 16 the operand is R - 1, which is not below any of the moduli.
        for (Limb& limb : a) limb = round % 4 == 0 ? UINT32_MAX : generator();
        for (Limb& limb : b) limb = generator();
        std::vector<Limb> narrow(n), wide(n);
        const int narrow_result =
            pl_montmul_ref(narrow.data(), a.data(), b.data(), m.data(), n, m_prime);
        // The return values must match as well as the limbs. This shows agreement between the two
        // versions; the comparison with OpenSSL is in the power tests.
        EXPECT_EQ(pl_montmul_wide(wide.data(), a.data(), b.data(), m.data(), n, m_prime),
                  narrow_result);
        EXPECT_EQ(wide, narrow) << "n " << n << ", round " << round;
      }
    }
  }
}
#endif

TEST(Limbs, CarryAndShiftAcrossLimbs) {
  std::array<Limb, 3> a = {0, 0, 7};  // the last limb is no part of the number
  // Each step works on the result of the one before. 0 - 2 wraps to 2^64 - 2 with a borrow;
  // shifted right by 36, one limb and 4 bits, it is 2^28 - 1; negated it is 2^64 - 0x0fffffff;
  // adding 0x0fffffff brings it back to 0 with a carry.
  EXPECT_EQ(pl_decrement(a.data(), 2, 2), 1);
  EXPECT_THAT(a, ElementsAre(0xfffffffe, 0xffffffff, 7));
  pl_right_shift(a.data(), 2, 36);
  EXPECT_THAT(a, ElementsAre(0x0fffffff, 0, 7));
  pl_negate(a.data(), 2);
  EXPECT_THAT(a, ElementsAre(0xf0000001, 0xffffffff, 7));
  EXPECT_EQ(pl_increment(a.data(), 2, 0x0fffffff), 1);
  EXPECT_THAT(a, ElementsAre(0, 0, 7));
}

TEST(Calendar, AgreesWithTheHostAndGivesZeroForWhatIsNoDate) {
  constexpr time_t kEpoch = 315964800;
  // The step is three days and 1:01:01, so hour, minute and second change along with the date. The
  // limit falls a few days before the year 2100 and still fits 32 bits.
  for (time_t seconds = 0; seconds < 3'786'000'000; seconds += 86'400 * 3 + 3661) {
    const time_t time = kEpoch + seconds;
    const tm t = *gmtime(&time);
    const auto u = [](int value) { return static_cast<uint32_t>(value); };
    // tm counts years from 1900 and months from 0. The first round expects 0 for the epoch itself,
    // the same value that stands for an invalid date, so a caller can't tell the two apart.
    ASSERT_EQ(pl_pbl_clk_julian_to_secs({u(t.tm_year + 1900), u(t.tm_mon + 1), u(t.tm_mday),
                                         u(t.tm_hour), u(t.tm_min), u(t.tm_sec)}),
              seconds);
  }
  // In order: an hour before the epoch, the first day past the last supported year, 29 February in
  // a common year, 31 April, month 13 and hour 24. The seconds up to 2100 would still fit 32 bits,
  // so it is the year that is refused there.
  for (const Date& date : {Date{1980, 1, 5, 23},
                           {2100, 1, 1},
                           {2023, 2, 29},
                           {2024, 4, 31},
                           {2024, 13, 1},
                           {2024, 1, 1, 24}}) {
    EXPECT_EQ(pl_pbl_clk_julian_to_secs(date), 0u) << date.year << '-' << date.month;
  }
}

}  // namespace
}  // namespace ravix
