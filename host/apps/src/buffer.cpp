#include "apps/buffer.h"

#include <utility>

#include "apps/error.h"
#include "registration.h"

namespace ravix::apps {

std::byte* Buffer::data() const { return allocation_ ? allocation_->data : nullptr; }

size_t Buffer::size() const { return allocation_ ? allocation_->size : 0; }

int Buffer::fd() const { return allocation_ ? allocation_->fd : -1; }

PageEntry Buffer::pages() const {
  return allocation_ ? PageEntry{allocation_->pages.address, allocation_->pages.size} : PageEntry{};
}

Arg Buffer::handle(uint32_t offset) const {
  Arg arg = placeholder(offset);
  arg.data = data();
  return arg;
}

Arg Buffer::placeholder(uint32_t offset) const {
  const remote_arg words{.dma = {fd(), offset}};
  return {.size = size() - std::min<size_t>(offset, size()),
          .handle = std::bit_cast<uint64_t>(words)};
}

Mapping::Mapping(const Buffer& buffer, uint32_t kind)
    : connection_(buffer.connection_), allocation_(buffer.allocation_), kind_(kind) {
  const int error =
      allocation_ ? register_memory(*connection_, *allocation_, kind, address_) : OMN_ERR_BADFD;
  if (error) throw Error(error, "cannot map buffer " + std::to_string(buffer.fd()));
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    abandon();
    connection_ = std::move(other.connection_);
    allocation_ = std::move(other.allocation_);
    kind_ = other.kind_;
    address_ = other.address_;
  }
  return *this;
}

int Mapping::unmap() {
  if (!allocation_) return OMN_ERR_NOMAPPING;
  const int result = unregister_memory(*connection_, *allocation_, kind_, address_);
  if (result == OMN_SUCCESS) {
    allocation_.reset();
    connection_.reset();
  }
  return result;
}

// Memory that the PD still uses must not be taken from under it, nor given to another buffer.
void Mapping::abandon() {
  if (allocation_ && unmap() != OMN_SUCCESS) connection_->keep_forever(std::move(allocation_));
}

}  // namespace ravix::apps
