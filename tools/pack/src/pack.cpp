#include "pack/pack.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "headers.h"
#include "signer.h"
#include "tables.h"

namespace ravix::pack {
namespace {

constexpr uint64_t kPageSize = 4096;

// What no segment holds, the debugging information and the section headers, is left out.
void drop_unloaded_tail(Image& image, const std::vector<Elf32_Phdr>& segments) {
  uint64_t end = 0;
  for (const Elf32_Phdr& segment : segments) {
    end = std::max(end, segment.p_offset + image.range(segment.p_offset, segment.p_filesz).size());
  }
  image.resize(end);
}

void append_hash_segment(Image& image, Elf32_Phdr& segment, size_t size) {
  segment.p_offset =
      narrow((image.size() + kPageSize - 1) / kPageSize * kPageSize, "the file's size");
  segment.p_filesz = segment.p_memsz = narrow(size, "the hash segment");
  segment.p_align = kPageSize;
  image.resize(segment.p_offset + size);
}

Module pack(Bytes shared_object, const Signer* signer) {
  SharedObject object(std::move(shared_object));
  Module module{.warnings = find_warnings(object)};
  std::vector<Elf32_Phdr> segments = plan_segments(object, signer != nullptr);
  convert_tables(object);
  drop_unloaded_tail(object.image, segments);

  Elf32_Phdr* hash_segment = signer ? &segments[kHashSegmentIndex] : nullptr;
  if (signer)
    append_hash_segment(object.image, *hash_segment, signer->hash_segment_size(segments.size()));
  write_headers(object, segments);

  for (const Elf32_Phdr& segment : segments) {
    const Bytes digest = &segment == hash_segment
                             ? Bytes(kDigestSize)
                             : sha256(object.image.range(segment.p_offset, segment.p_filesz));
    module.digests.insert(module.digests.end(), digest.begin(), digest.end());
  }
  if (signer) {
    object.image.replace(hash_segment->p_offset, hash_segment->p_filesz,
                         signer->make_hash_segment(module.digests));
  }
  module.file = std::move(object.image).take();
  return module;
}

}  // namespace

Module pack_signed(Bytes shared_object, const std::filesystem::path& keys) {
  const Signer signer(keys);
  return pack(std::move(shared_object), &signer);
}

Module pack_unsigned(Bytes shared_object) { return pack(std::move(shared_object), nullptr); }

std::string static_hashes_json(const Module& module, std::string_view name) {
  std::ostringstream json;
  json << "{\n  \"properties\": {\n    " << std::quoted("/statichashes/" + std::string(name))
       << ": {\n"
       << "      \"num_segments\": " << module.digests.size() / kDigestSize << ",\n"
       << "      \"hash\": {\"hex\": \"" << std::hex << std::setfill('0');
  for (const unsigned byte : module.digests) json << std::setw(2) << byte;
  json << "\"}\n    }\n  }\n}\n";
  return json.str();
}

Bytes read_file(const std::filesystem::path& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw Error("cannot read " + path.string() + ": " + error.message());
  Bytes contents(size);
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(contents.data()), std::ssize(contents)))
    throw Error("cannot read " + path.string());
  return contents;
}

void write_file(const std::filesystem::path& path, const Bytes& contents) {
  const std::filesystem::path partial = path.string() + ".partial";
  std::ofstream file(partial, std::ios::binary);
  file.write(reinterpret_cast<const char*>(contents.data()), std::ssize(contents));
  file.close();
  std::error_code error;
  if (file) std::filesystem::rename(partial, path, error);
  if (!file || error) {
    std::filesystem::remove(partial, error);
    throw Error("cannot write " + path.string());
  }
}

}  // namespace ravix::pack
