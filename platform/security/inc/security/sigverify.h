// Deciding whether a module may be loaded, and checking its segments against their digests.
//
// For one module: start; then for each segment either verifyseg or the three stream calls; then
// stop, also after a failure. Each call gives 0 for success, and kVerifyRefused (rtld/vtbl.h) only
// where the module's bytes and the device's own configuration decide against it. A check that could
// not be made (no memory, no job, no configuration to wait for) gives a code of the common set.
#pragma once

#include <cstdint>

namespace ravix {

struct sigverify_ctx;
// The caller provides the room, kVerifyStreamSize bytes (rtld/vtbl.h).
struct sigverify_stream;

// `header` is the module's first page; `hash_segment` is nullptr for an unsigned module. Both must
// stay valid until the stop.
int SigVerify_start(const char* name, const uint8_t* header, uint32_t header_length,
                    const uint8_t* hash_segment, uint32_t hash_length, sigverify_ctx** context);
// `index` counts program headers.
int SigVerify_verifyseg(sigverify_ctx* context, uint32_t index, const void* bytes, uint32_t length);
int SigVerify_stop(sigverify_ctx* context);

// The streams of one context may run on several threads at once.
int SigVerify_Streamhash_Init(sigverify_ctx* context, uint32_t index, sigverify_stream* stream);
int SigVerify_Streamhash_Stream(sigverify_stream* stream, const void* bytes, uint32_t length);
int SigVerify_Streamhash_Finalize(sigverify_stream* stream);

}  // namespace ravix
