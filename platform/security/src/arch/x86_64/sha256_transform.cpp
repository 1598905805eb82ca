// SHA-256 with the SHA extensions, on the processors that have them.
#include "sha256_transform.h"

#include <cpuid.h>
#include <immintrin.h>

#include <atomic>

namespace ravix {
namespace {

enum class Support { Unknown, Absent, Present };

// Asked once: in a virtual machine the question costs as much as hashing many kilobytes.
bool has_sha_extensions() {
  constexpr unsigned kExtendedFeatures = 7;
  static constinit std::atomic<Support> known = Support::Unknown;
  if (known.load(std::memory_order_relaxed) == Support::Unknown) {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool present =
        __get_cpuid_count(kExtendedFeatures, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
    known.store(present ? Support::Present : Support::Absent, std::memory_order_relaxed);
  }
  return known.load(std::memory_order_relaxed) == Support::Present;
}

__m128i load(const void* bytes) { return _mm_loadu_si128(static_cast<const __m128i*>(bytes)); }

// Four rounds at a time, on four words of the message schedule. The instructions want the state as
// the words (a, b, e, f) and (c, d, g, h), with the first of each in the highest lane.
[[gnu::target("sha,sse4.1")]] void transform(uint32_t* state, const uint8_t* blocks,
                                             const Sha256Constants& constants, size_t count) {
  const __m128i swap_bytes = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);
  const __m128i abcd = _mm_shuffle_epi32(load(state), _MM_SHUFFLE(0, 1, 2, 3));
  const __m128i efgh = _mm_shuffle_epi32(load(state + 4), _MM_SHUFFLE(0, 1, 2, 3));
  __m128i abef = _mm_unpackhi_epi64(efgh, abcd);
  __m128i cdgh = _mm_unpacklo_epi64(efgh, abcd);

  for (; count > 0; --count, blocks += kShaBlockSize) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];
#pragma GCC unroll 16
    for (size_t step = 0; step < kSha256Rounds / 4; ++step) {
      __m128i& words = w[step % 4];
      if (step < 4) {
        words = _mm_shuffle_epi8(load(blocks + step * sizeof(words)), swap_bytes);
      } else {
        const __m128i latest = w[(step + 3) % 4];
        words = _mm_sha256msg1_epu32(words, w[(step + 1) % 4]);
        words = _mm_add_epi32(words, _mm_alignr_epi8(latest, w[(step + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(words, latest);
      }
      const __m128i input = _mm_add_epi32(words, load(&constants[step * 4]));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_unpackhi_epi64(input, input));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  auto* halves = reinterpret_cast<__m128i*>(state);
  _mm_storeu_si128(halves,
                   _mm_shuffle_epi32(_mm_unpackhi_epi64(cdgh, abef), _MM_SHUFFLE(0, 1, 2, 3)));
  _mm_storeu_si128(halves + 1,
                   _mm_shuffle_epi32(_mm_unpacklo_epi64(cdgh, abef), _MM_SHUFFLE(0, 1, 2, 3)));
}

}  // namespace

void PL_K7SHA256_Transform(uint32_t* state, const uint8_t* blocks, const Sha256Constants& constants,
                           size_t count) {
  (has_sha_extensions() ? transform : sha256_transform_portable)(state, blocks, constants, count);
}

}  // namespace ravix
