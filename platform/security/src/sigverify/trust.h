// The platform library "sigverify": whom this device trusts to sign modules.
#pragma once

#include <cstdint>
#include <span>

#include "secboot/secboot.h"

namespace ravix {

[[nodiscard]] int SigVerify_Init();
void SigVerify_Deinit();

// Ignored unless it is a SHA-256 digest and there is room for it. Only for the library's start.
void SigVerify_AddRootOfTrust(ByteView digest);
// The library must have been started. A group for which there is no memory is dropped.
void SigVerify_AddCodeTCG(uint32_t tcg);
// Adds the OEM configuration's groups, after which no check waits for it.
void SigVerify_InitTCG();

// Empty while the library is stopped.
[[nodiscard]] std::span<const Sha256Digest> roots_of_trust();

// Fails when the process exits before the configuration is in.
[[nodiscard]] int await_oem_configuration();

// Whether the image is signed under this root, for one of the device's code groups.
[[nodiscard]] bool is_authentic(const Sha256Digest& root, const pl_secboot_image_info& image);

}  // namespace ravix
