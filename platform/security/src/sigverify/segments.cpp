// Checking a module's segments against its digest table, whole or as they are read.
#include <algorithm>

#include "base/error.h"
#include "base/log.h"
#include "kavo/system.h"
#include "rtld/vtbl.h"
#include "security/sigverify.h"
#include "sigverify/context.h"

namespace ravix {

// `expected` points into the context's digest table, so the context must outlive the stream. It
// stays null until Init has found a digest.
struct sigverify_stream {
  const uint8_t* expected;
  bool exempt;
  Sha256Context hash;
};
static_assert(sizeof(sigverify_stream) <= kVerifyStreamSize);

namespace {

// The table cannot hold the digest of the segment that holds the table.
bool is_exempt(const sigverify_ctx& context, uint32_t index) {
  constexpr uint32_t kHashSegmentIndex = 1;
  // The range test comes before segment(), which requires a valid index. A table from the device
  // configuration lies outside the module, so with one no segment is exempt.
  return !context.static_hashes && index == kHashSegmentIndex && index < context.segment_count() &&
         context.segment(index).is_hash_segment();
}

// The length of the expected digest selects the algorithm. A SHA-1 digest fills only the front of
// the array, and the comparison covers just the length of `expected`, so the rest does not matter.
bool hashes_to(ByteView expected, ByteView bytes) {
  Sha256Digest digest{};
  if (expected.size() == kSha256Size)
    digest = sha256(bytes);
  else
    pl_pbl_SHA1Hash(bytes.data(), bytes.size(), digest.data());
  return std::equal(expected.begin(), expected.end(), digest.begin());
}

}  // namespace

int SigVerify_verifyseg(sigverify_ctx* context, uint32_t index, const void* bytes,
                        uint32_t length) {
  if (is_exempt(*context, index)) return 0;
  RAVIX_LOG(ZAL_LOG_RUNTIME_HIGH, "verify segment %d at %p (0x%X B)", index, bytes, length);
  const ByteView expected = context->digest(index);
  // An index past the table or the headers gives an empty digest and is refused here, before
  // segment() is called with it. The length must match the program header exactly, so a shortened
  // read fails without being hashed.
  if (!expected.empty() && length == context->segment(index).p_filesz &&
      hashes_to(expected, {static_cast<const uint8_t*>(bytes), length}))
    return 0;

  RAVIX_LOG(ZAL_LOG_ERROR, "failed to verify segment %d", index);
  Sigverify_printstate(context->static_hashes ? kStaticHashFound : 0);
  return kVerifyRefused;
}

int SigVerify_Streamhash_Init(sigverify_ctx* context, uint32_t index, sigverify_stream* stream) {
  *stream = {.exempt = is_exempt(*context, index)};
  if (stream->exempt) return 0;
  RAVIX_LOG(ZAL_LOG_RUNTIME_LOW, "In SigVerify_Streamhash_Init, verify segnum init %d", index);
  const ByteView expected = context->digest(index);
  // Streams are hashed with SHA-256 only, so a module with a SHA-1 table is refused here although
  // SigVerify_verifyseg accepts one. `expected` is still null then, and a later Finalize returns
  // OMN_ERR_BADPARM.
  if (expected.size() != kSha256Size) {
    RAVIX_LOG(ZAL_LOG_ERROR, "failed to verify segment %d", index);
    return kVerifyRefused;
  }
  stream->expected = expected.data();
  PL_B7_SHA256_Init(&stream->hash);
  return 0;
}

int SigVerify_Streamhash_Stream(sigverify_stream* stream, const void* bytes, uint32_t length) {
  if (!stream) return OMN_ERR_BADPARM;
  if (!stream->exempt) PL_B7_SHA256_Update(&stream->hash, bytes, length);
  return 0;
}

int SigVerify_Streamhash_Finalize(sigverify_stream* stream) {
  if (!stream) return OMN_ERR_BADPARM;
  // Tested before `expected`, which is null for an exempt stream as well.
  if (stream->exempt) return 0;
  const uint8_t* expected = stream->expected;
  if (!expected) return OMN_ERR_BADPARM;  // never started
  Sha256Digest digest;
  PL_B7_SHA256_Final(digest.data(), &stream->hash);
  if (std::equal(digest.begin(), digest.end(), expected)) return 0;

  kavo_printf("(%x %x %x)\n", expected[0], expected[1], expected[2]);
  RAVIX_LOG(ZAL_LOG_ERROR, "failed to finalize verify segment %x %x %x  vs pHash:%p", digest[0],
            digest[1], digest[2], expected);
  return kVerifyRefused;
}

}  // namespace ravix
