// How the application processor fetches reverse invocations and answers them.
#pragma once

#include "idl/method.h"

// Served at kListenerHandle, and with sessions (idl::in_session) at kListener1Handle. Buffers
// travel in the streams of wire/listener_stream.h.
namespace ravix::zint_listener {

// An earlier protocol, which is only refused.
inline constexpr idl::Method<uint32_t, int32_t, idl::Inputs<uint8_t>, uint32_t*, uint32_t*,
                             uint32_t*, idl::Outputs<uint8_t>, std::span<uint32_t>,
                             std::span<uint32_t>>
    kNextInvoke{0};
inline constexpr idl::Method<uint32_t, idl::Outputs<uint8_t>> kInvokeGetInBufs{1};
inline constexpr idl::Method<> kInit{2};

inline constexpr idl::Method<> kInit2{3};
// Answers a request with (its context or 0 for none, result, output stream), waits for the next,
// and gives that as (context, handle, scalars word, start of the input stream, its whole length).
inline constexpr idl::Method<uint32_t, int32_t, std::span<const uint8_t>, uint32_t*, uint32_t*,
                             uint32_t*, std::span<uint8_t>, uint32_t*>
    kNext2{4};
// (context, offset, that part of the pending request's input stream, its whole length)
inline constexpr idl::Method<uint32_t, uint32_t, std::span<uint8_t>, uint32_t*> kGetInBufs2{5};

}  // namespace ravix::zint_listener

// Tells the PD that the application's services are up.
namespace ravix::zint_default_listener {

inline constexpr char kName[] = "zint_default_listener";
inline constexpr char kSessionUri[] = RAVIX_SESSION_URI(zint_default_listener1);

inline constexpr idl::Method<> kRegister{0};

}  // namespace ravix::zint_default_listener
