// A test module that lends the application the PD's mapping calls. Addresses are the PD's.
#pragma once

#include <cstdint>

#include "ZAL/mem.h"
#include "idl/method.h"
#include "modules/loopback.h"

namespace ravix::test::mapper {

inline constexpr char kName[] = "mapper";

// Its first buffer is a loopback::Gate, at which it waits. It holds any further arguments
// meanwhile.
inline constexpr uint32_t kHold = 0;

// (fd, length, prot, offset, address); OMN_ERR_MAPFAILED stands for ZAL_MAP_FAILED
inline constexpr idl::Method<int32_t, uint64_t, int32_t, int64_t, uint32_t*> kMap{1};
// (address, length)
inline constexpr idl::Method<uint32_t, uint32_t> kUnmap{2};
// (fd, address, device address)
inline constexpr idl::Method<int32_t, uint32_t*, uint64_t*> kGet{3};
inline constexpr idl::Method<int32_t> kPut{4};
// (fd, its registered length)
inline constexpr idl::Method<int32_t, uint32_t*> kLength{5};
// (address, the word to store, the word that was there)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t*> kExchange{6};
// (address, length, prot)
inline constexpr idl::Method<uint32_t, uint32_t, int32_t> kProtect{7};
// (address, length, kind) and (address, length)
inline constexpr idl::Method<uint32_t, uint32_t, uint32_t> kAddRef{8};
inline constexpr idl::Method<uint32_t, uint32_t> kRelease{9};
// (fd, BufferRef, address, length)
inline constexpr idl::Method<int32_t, int32_t, uint32_t*, uint32_t*> kBufferRef{10};
// (a request, the same afterwards)
inline constexpr idl::Method<ZAL_mem_req, ZAL_mem_req*> kRequest{11};
// (length, flags, fd, address) and (fd)
inline constexpr idl::Method<uint32_t, uint32_t, int32_t*, uint64_t*> kBorrow{12};
inline constexpr idl::Method<int32_t> kGiveBack{13};
// Tries kMap of one byte from a thread that serves no invocation. (fd)
inline constexpr idl::Method<int32_t> kMapFromOwnThread{14};
// (how many fd maps the process keeps)
inline constexpr idl::Method<uint32_t*> kCountFdMaps{15};

}  // namespace ravix::test::mapper
