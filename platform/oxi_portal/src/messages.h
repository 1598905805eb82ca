// What the portal's client and server say to each other. Each record is one message of the pipe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavo/oxi.h"

namespace ravix::portal {

// A message's first byte.
enum class Kind : uint8_t {
  Request = 0,
  Reply = 1,
  Wake = 2,
  Write = 3,
  Read = 4,
  ReadAnswer = 5,
  Suspend = 6,  // the whole message; the server answers with the same
};

// Only as many words are sent as the invocation has. Pointers stay addresses of the client.
struct Request {
  Kind kind = Kind::Request;
  uint8_t unused[3] = {};
  uint32_t cookie = 0;  // comes back in the reply
  int32_t handle = 0;
  uint32_t method = 0;
  uint32_t words[KAVO_OXI_MAX_WORDS] = {};
};
static_assert(offsetof(Request, cookie) == 4 && offsetof(Request, words) == 16);

inline constexpr size_t kReplyDataSize = 256;

struct Reply {
  Kind kind;
  uint32_t cookie;
  int32_t result;
  std::byte data[kReplyDataSize];
};
static_assert(sizeof(Reply) == 268 && offsetof(Reply, cookie) == 4 && offsetof(Reply, data) == 12);

// Sets a futex word of the client to 1.
struct Wake {
  Kind kind;
  uint32_t address;
};
static_assert(sizeof(Wake) == 8 && offsetof(Wake, address) == 4);

// Followed by `length` bytes for the client's memory.
struct WriteHeader {
  Kind kind;
  uint32_t length;
  uint32_t address;
};
static_assert(sizeof(WriteHeader) == 12 && offsetof(WriteHeader, length) == 4);

struct ReadRequest {
  Kind kind;
  uint32_t length;
  uint32_t address;
  uint32_t tag;
};
static_assert(sizeof(ReadRequest) == 16 && offsetof(ReadRequest, length) == 4);

// Followed by the bytes that were asked for.
struct ReadAnswer {
  Kind kind = Kind::ReadAnswer;
  uint8_t unused[3] = {};
  uint32_t tag = 0;
};
static_assert(sizeof(ReadAnswer) == 8 && offsetof(ReadAnswer, tag) == 4);

}  // namespace ravix::portal
