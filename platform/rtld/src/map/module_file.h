// The file that a module is being loaded from, and read-only views of its parts.
#pragma once

#include <span>

#include "base/arithmetic.h"
#include "map/memfile.h"

namespace ravix {

// The calls go through the load's own table, so they serve a path and a buffer alike.
class ModuleFile {
 public:
  // `memory` is nullptr for a file that is opened by its name.
  ModuleFile(const rtld_vtbl& table, const char* name, rtld_memfile* memory)
      : table_(table), name_(name), memory_(memory) {}
  ~ModuleFile();
  ModuleFile(const ModuleFile&) = delete;
  ModuleFile& operator=(const ModuleFile&) = delete;

  [[nodiscard]] int open();

  [[nodiscard]] const rtld_vtbl& table() const { return table_; }
  [[nodiscard]] const char* name() const { return name_; }
  [[nodiscard]] rtld_memfile* memory() const { return memory_; }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] uint32_t length() const { return length_; }
  [[nodiscard]] bool holds(uint32_t offset, uint32_t size) const {
    return fits(offset, size, length_);
  }

  [[nodiscard]] bool seek(uint32_t offset) const;
  // Records an error unless all of the bytes were read.
  [[nodiscard]] int read(void* destination, uint32_t count) const;

 private:
  const rtld_vtbl& table_;
  const char* name_;
  rtld_memfile* memory_;
  int fd_ = -1;
  uint32_t length_ = 0;
};

// Bytes of the file that nobody else can change, so that what was checked is what gets used.
class FileView {
 public:
  FileView() = default;
  ~FileView() { release(); }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Takes in as much of the range as the file has; false when that is nothing, or on failure.
  [[nodiscard]] bool map(const ModuleFile& file, uint32_t offset, uint64_t size);
  [[nodiscard]] bool make_read_only() const;
  void release();

  [[nodiscard]] bool mapped() const { return file_ != nullptr; }
  [[nodiscard]] const uint8_t* data() const { return copy_ ? copy_.get() : mapping(); }
  [[nodiscard]] uint32_t size() const { return size_; }
  [[nodiscard]] std::span<const uint8_t> bytes() const { return {data(), size_}; }

 private:
  [[nodiscard]] const uint8_t* mapping() const { return dsp_pointer<const uint8_t>(address_); }
  [[nodiscard]] uint32_t mapped_size() const { return align_up(size_, kPageSize); }

  const ModuleFile* file_ = nullptr;
  uint32_t address_ = 0;
  uint32_t size_ = 0;
  RtldPtr<uint8_t[]> copy_;
};

}  // namespace ravix
