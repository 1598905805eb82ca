#include "log_ring.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "wire/forwarded_log.h"

namespace ravix::apps {

LogRing::LogRing(Buffer memory, uint32_t size, LogCallback callback)
    : memory_(std::move(memory)), callback_(std::move(callback)) {
  if (size <= sizeof(RingOffset) || size > memory_.size())
    throw Error(OMN_ERR_BADSIZE, "the log's ring");
  area_ = {memory_.as<char>().data(), size - sizeof(RingOffset)};
}

void LogRing::read(uint64_t bytes) {
  position_ = (position_ + bytes) % area_.size();

  // The area from its oldest byte to the position; the end of that is new.
  const size_t wanted = std::min<uint64_t>(bytes, area_.size());
  const size_t wrapped = wanted > position_ ? wanted - position_ : 0;
  std::string text(area_.substr(area_.size() - wrapped));
  text += area_.substr(position_ - (wanted - wrapped), wanted - wrapped);

  // The PD has gone on writing. If it has come round into this text, the first line is cut, too.
  size_t start = 0;
  if (const size_t intact = area_.size() - written_since_position(); bytes > intact) {
    const size_t cut_end = text.find('\0', text.size() - intact);
    if (cut_end == text.npos) return;
    start = cut_end + 1;
  }
  for (size_t end; (end = text.find('\0', start)) != text.npos; start = end + 1)
    callback_({.text = text.substr(start, end - start)});
}

uint64_t LogRing::written_since_position() const {
  RingOffset offset = 0;
  memcpy(&offset, area_.data() + area_.size(), sizeof offset);
  return (offset + area_.size() - position_) % area_.size();
}

}  // namespace ravix::apps
