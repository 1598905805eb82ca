// What the verifier knows of one module, and how it reads that from the module's headers.
#pragma once

#include <array>
#include <cstdint>

#include "base/heap.h"
#include "rtld/elf32.h"
#include "rtld/vtbl.h"
#include "security/sha.h"

namespace ravix {

// The digest table, the signature and the chain follow, in this order.
struct hash_segment_header {
  uint32_t unread[5];
  uint32_t table_size;
  uint32_t signature_address;
  uint32_t signature_size;
  uint32_t chain_address;
  uint32_t chain_size;
};
static_assert(sizeof(hash_segment_header) == 40 &&
              offsetof(hash_segment_header, table_size) == 20 &&
              offsetof(hash_segment_header, chain_size) == 36);

// Its views lie in the caller's header page and hash segment, or in `static_table`.
struct sigverify_ctx {
  ByteView program_headers;
  ByteView header;
  ByteView table;
  ByteView signature;
  ByteView chain;
  ByteView root_certificate;  // empty when the chain has none that lies inside it
  uint32_t digest_length = 0;
  bool static_hashes = false;
  MallocPtr<uint8_t[]> static_table;

  [[nodiscard]] uint32_t segment_count() const {
    return program_headers.size() / sizeof(elf::Phdr);
  }
  // `index` is below segment_count().
  [[nodiscard]] elf::Phdr segment(uint32_t index) const;
  // Empty when the module or its table has no such entry.
  [[nodiscard]] ByteView digest(uint32_t index) const;
};

// `hash_segment` has no data for an unsigned module.
[[nodiscard]] int ParseELF(ByteView page, ByteView hash_segment, sigverify_ctx& context);
[[nodiscard]] int ParseUnsignedELF(ByteView page, sigverify_ctx& context);

// Gives the context the table that the device configuration holds for an unsigned module.
[[nodiscard]] int Read_Hash_From_Devcfg(const char* name, sigverify_ctx& context, uint32_t& count);

// The SHA-256 of the module's digest table, by which the device maker can refuse it.
[[nodiscard]] int SigVerify_get_lib_hash(ByteView page, ByteView hash_segment, Sha256Digest& out,
                                         const char* name);

// What was known of a module when it was refused.
inline constexpr uint32_t kModuleSigned = 0x20;
inline constexpr uint32_t kSignatureValid = 0x40;
inline constexpr uint32_t kStaticHashFound = 0x80;
void Sigverify_printstate(uint32_t flags);

}  // namespace ravix
