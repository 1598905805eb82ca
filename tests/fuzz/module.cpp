// The module file with verification on: whatever loads must be what was signed.
//
// A changed file seldom gets past its signature, so an input may also ask to be taken for the work
// of a signer who signs anything. That leads the verified paths of the mapper through odd layouts.
//
// Input: LoadOptions, a byte whose low bit asks for that, the file.
#include "ZAL/par.h"
#include "base/arithmetic.h"
#include "input.h"
#include "loader.h"
#include "omn_errors.h"
#include "secboot/secboot.h"
#include "sigverify/context.h"
#include "sigverify/trust.h"

namespace ravix::fuzz {
namespace {

constexpr uint32_t kHashSegmentIndex = 1;

bool signs_anything = false;

// Empty unless the file holds all of it.
ByteView part(ByteView file, uint32_t offset, uint32_t size) {
  return fits(offset, size, file.size()) ? file.subspan(offset, size) : ByteView();
}

ByteView contents(ByteView file, const elf::Phdr& segment) {
  return part(file, segment.p_offset, segment.p_filesz);
}

std::vector<elf::Phdr> segments_of(ByteView file) {
  const auto header = Reader(file).record<elf::Ehdr>();
  std::vector<elf::Phdr> segments;
  for (Reader table(part(file, header.e_phoff, header.e_phnum * sizeof(elf::Phdr)));
       !table.empty();)
    segments.push_back(table.record<elf::Phdr>());
  return segments;
}

void renew_digests(Bytes& file) {
  const std::vector<elf::Phdr> segments = segments_of(file);
  if (segments.size() <= kHashSegmentIndex || segments.size() > kMaxProgramHeaders) return;
  size_t position = size_t{segments[kHashSegmentIndex].p_offset} + sizeof(hash_segment_header);
  for (const elf::Phdr& segment : segments) {
    if (!fits(position, kSha256Size, file.size())) return;
    std::ranges::copy(sha256(contents(file, segment)), &file[position]);
    position += kSha256Size;
  }
}

const std::vector<Bytes>& genuine_modules() {
  static const std::vector<Bytes> files = [] {
    std::vector<Bytes> all = signed_modules();
    all.push_back(module_file(kFuzzedModule));
    return all;
  }();
  return files;
}

// Only the padding and the hash segment may differ. The first segment holds the headers.
bool is_genuine(ByteView file) {
  return std::ranges::any_of(genuine_modules(), [&](ByteView genuine) {
    return std::ranges::all_of(segments_of(genuine), [&](const elf::Phdr& segment) {
      return segment.is_hash_segment() ||
             std::ranges::equal(contents(file, segment), contents(genuine, segment));
    });
  });
}

// It has static hashes for the one unsigned seed.
root::DeviceConfig device() {
  return root::load_device_config(std::string(RAVIX_TEST_MODULES "/") + kFuzzedModule + ".json");
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> inputs;
  for (uint8_t source = 0; const Bytes& file : genuine_modules()) {
    for (const uint8_t signed_anew : {0, 1}) {
      const LoadOptions options = {.source = static_cast<uint8_t>(source++ % 3)};
      if (signed_anew && !segments_of(file)[kHashSegmentIndex].is_hash_segment()) continue;
      inputs.push_back(Writer().record(options).record(signed_anew).bytes(file));
    }
  }
  return inputs;
}

bool run(ByteView bytes) {
  Reader input(bytes);
  const auto options = input.record<LoadOptions>();
  signs_anything = input.record<uint8_t>() & 1;
  Bytes file(input.rest().begin(), input.rest().end());
  if (signs_anything) renew_digests(file);

  const bool loaded = load_and_unload(file, options, guarded_services());
  require(!loaded || signs_anything || is_genuine(file), "only what was signed is loaded");
  return loaded;
}

}  // namespace

// The build sends the verifier's calls here.
extern "C" {

decltype(is_authentic) real_is_authentic;
bool lenient_is_authentic(const Sha256Digest& root, const pl_secboot_image_info& image) {
  return signs_anything || real_is_authentic(root, image);
}

decltype(ZAL_par_post) real_post;
int post_or_run(ZAL_par_fn job, void* context) {
  if (thorough()) return real_post(job, context);
  job(context);
  return OMN_SUCCESS;
}

decltype(ZAL_par_collect) real_collect;
int collect_if_posted(void* const* contexts, int* done, int count, int* collected) {
  if (thorough()) return real_collect(contexts, done, count, collected);
  *done = *collected = 1;
  return OMN_SUCCESS;
}

}  // extern "C"

const Target kTarget = {.device = device, .seeds = seeds, .run = run};

}  // namespace ravix::fuzz
