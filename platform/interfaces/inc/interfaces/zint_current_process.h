// How the application processor controls its PD.
//
// Served by name, and with sessions (idl::in_session) at kCurrentProcess1Handle.
#pragma once

#include "idl/method.h"

namespace ravix::zint_current_process {

inline constexpr char kName[] = "zint_current_process";

inline constexpr idl::Method<> kExit{0};
// Ends the PD thread that serves the caller, after its answer.
inline constexpr idl::Method<> kThreadExit{1};
// (runtime mask of the five lowest levels, modules and files whose lines pass)
inline constexpr idl::Method<uint16_t, idl::Strings> kSetLoggingParams{2};
// (the PD's process id)
inline constexpr idl::Method<uint32_t*> kGetAsid{3};
// (latency in microseconds)
inline constexpr idl::Method<uint32_t> kSetQos{4};
// Crashes the PD, with a report.
inline constexpr idl::Method<> kException{5};
// (runtime mask without bit 31, modules and files whose lines pass)
inline constexpr idl::Method<uint32_t, idl::Strings> kSetLoggingParams2{6};
// (enable, timeout in microseconds)
inline constexpr idl::Method<uint32_t, uint32_t> kPollMode{7};
inline constexpr idl::Method<> kEnableNotifications{8};

}  // namespace ravix::zint_current_process

// The methods that only the form with sessions has, by their numbers in that form.
namespace ravix::zint_current_process1 {

// (error codes that are to crash the PD where they arise)
inline constexpr idl::Method<std::span<const uint32_t>> kPanicErrCodes{11};
// (text for the crash report)
inline constexpr idl::Method<const char*> kExceptionWithParam{12};

}  // namespace ravix::zint_current_process1
