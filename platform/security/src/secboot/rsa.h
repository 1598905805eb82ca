// RSA signatures with the type-1 padding of PKCS #1.
#pragma once

#include "secboot/secboot.h"

namespace ravix {

// Checks that `signature` opens to 00 01 ff ... ff 00, `prefix` and `digest`, every byte of it.
// Otherwise BadImageSignature; or Failed without memory, or ArithmeticFailed for unusable numbers.
[[nodiscard]] Secboot verify_rsa(const RsaKey& key, ByteView signature, ByteView prefix,
                                 ByteView digest);

// The prefix that names the digest's algorithm in a certificate's signature.
[[nodiscard]] ByteView digest_info(HashAlgorithm algorithm);

}  // namespace ravix
