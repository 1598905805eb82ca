// Finding the program headers and the parts of the hash segment. Nothing here is verified yet.
#include <cstring>

#include "base/arithmetic.h"
#include "base/error.h"
#include "big_endian.h"
#include "sigverify/context.h"

namespace ravix {
namespace {

constexpr int kMaxCertificates = 3;
constexpr uint16_t kLongSequence = 0x3082;  // a DER SEQUENCE with two length bytes
constexpr size_t kCertificateHeaderSize = 4;

// The file chooses the offsets, so nothing in it need be aligned.
template <typename Record>
Record load_record(const uint8_t* bytes) {
  Record record;
  std::memcpy(&record, bytes, sizeof(record));
  return record;
}

// Leaves `program_headers` as a view into `page`, so the page must outlive the context. At least
// one header is required, which lets later code divide by segment_count().
int find_program_headers(ByteView page, sigverify_ctx& context) {
  if (page.size() <= sizeof(elf::Ehdr)) return kVerifyRefused;
  const auto header = load_record<elf::Ehdr>(page.data());
  // Cannot wrap: 65535 headers of 32 bytes come to 2097120. The offset is a full 32-bit value, so
  // its sum with the size is made in 64 bits below.
  const uint32_t size = header.e_phnum * sizeof(elf::Phdr);
  const bool sound =
      header.has_magic() && header.ei_class == elf::kClass32 &&
      header.ei_data == elf::kLittleEndian && header.ei_version == elf::kCurrentVersion &&
      header.e_ehsize == sizeof(elf::Ehdr) && header.e_phentsize == sizeof(elf::Phdr) &&
      header.e_phnum != 0 && uint64_t{header.e_phoff} + size < page.size();
  if (!sound) return kVerifyRefused;
  context.program_headers = page.subspan(header.e_phoff, size);
  return 0;
}

// Cuts the parts off the front of `rest` one after another, so the order of the calls is the
// layout of the segment. The address fields of the header are not used. With a table of 96 bytes
// and a signature of 256, the table starts at 40, the signature at 136 and the chain at 392.
int split_hash_segment(ByteView rest, sigverify_ctx& context) {
  const auto take = [&rest](uint32_t size, ByteView& part) {
    if (size > rest.size()) return false;
    part = rest.first(size);
    rest = rest.subspan(size);
    return true;
  };
  if (!take(sizeof(hash_segment_header), context.header)) return kVerifyRefused;
  const auto header = load_record<hash_segment_header>(context.header.data());
  // The && chain stops at the first part that does not fit, leaving earlier views set in a context
  // that the caller must then not use.
  const bool sound = header.table_size >= kSha256Size && take(header.table_size, context.table) &&
                     take(header.signature_size, context.signature) &&
                     take(header.chain_size, context.chain);
  return sound ? 0 : kVerifyRefused;
}

// Whatever follows the certificates is padding.
ByteView last_certificate(ByteView chain) {
  ByteView last;
  for (int count = 0; count < kMaxCertificates && chain.size() >= kCertificateHeaderSize; ++count) {
    const size_t length = load_be<uint16_t>(&chain[sizeof(kLongSequence)]);
    if (load_be<uint16_t>(chain.data()) != kLongSequence || length == 0) break;
    // A certificate that runs past the chain voids the whole result, whereas bytes that do not
    // start a long sequence merely end the walk.
    if (!fits(kCertificateHeaderSize, length, chain.size())) return {};
    last = chain.first(kCertificateHeaderSize + length);
    chain = chain.subspan(last.size());
  }
  return last;
}

// The log formats use %d, which needs an int where size() gives a size_t.
int size_of(ByteView bytes) { return static_cast<int>(bytes.size()); }

}  // namespace

elf::Phdr sigverify_ctx::segment(uint32_t index) const {
  return load_record<elf::Phdr>(&program_headers[index * sizeof(elf::Phdr)]);
}

ByteView sigverify_ctx::digest(uint32_t index) const {
  // While `digest_length` is still 0 the result is an empty view. With a length of 32, index 2
  // covers bytes 64 to 95.
  if (index >= segment_count() || !fits(index * digest_length, digest_length, table.size()))
    return {};
  return table.subspan(index * digest_length, digest_length);
}

int ParseELF(ByteView page, ByteView hash_segment, sigverify_ctx& context) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "ParseELF");
  if (!hash_segment.data()) {
    RAVIX_LOG(ZAL_LOG_ERROR, "error: dynamic module is unsigned");
    return kVerifyRefused;
  }
  RAVIX_TRY(find_program_headers(page, context));
  RAVIX_TRY(split_hash_segment(hash_segment, context));
  context.root_certificate = last_certificate(context.chain);
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM,
            "Hash Table: pHh %p cbHh %d pHashes %p cbHashes %d pPhs %p nPhs %d",
            context.header.data(), size_of(context.header), context.table.data(),
            size_of(context.table), context.program_headers.data(), context.segment_count());
  return 0;
}

// Does not touch `table`; check_unsigned fills it from the device configuration before calling
// this.
int ParseUnsignedELF(ByteView page, sigverify_ctx& context) {
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "ParseUnsignedELF");
  RAVIX_TRY(find_program_headers(page, context));
  RAVIX_LOG(ZAL_LOG_RUNTIME_MEDIUM, "Hash Table: pHashes %p cbHashes %d pPhs %p nPhs %d",
            context.table.data(), size_of(context.table), context.program_headers.data(),
            context.segment_count());
  return 0;
}

}  // namespace ravix
