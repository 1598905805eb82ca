#include "secboot/hash_provider.h"

#include "base/heap.h"

namespace ravix {

struct ceml_handle {
  HashAlgorithm algorithm;
  union {
    Sha1Context sha1;
    Sha256Context sha256;
  };
};

namespace {

bool can_take_digest(const ceml_handle* handle, ceml_iovec_list output) {
  return handle && !output.empty() && output[0].data() &&
         output[0].size() >= digest_size(handle->algorithm);
}

}  // namespace

CeML PL_CeMLInit() { return CeML::Ok; }
CeML PL_CeMLDeInit() { return CeML::Ok; }

CeML PL_CeMLHashInit(ceml_handle** handle, HashAlgorithm algorithm) {
  if (!handle || (algorithm != HashAlgorithm::Sha1 && algorithm != HashAlgorithm::Sha256))
    return CeML::BadArgument;
  *handle = malloc_make<ceml_handle>(algorithm).release();
  if (!*handle) return CeML::NoMemory;
  if (algorithm == HashAlgorithm::Sha1) {
    pl_pbl_SHA1Init(&(*handle)->sha1);
  } else {
    PL_B7_SHA256_Init(&(*handle)->sha256);
  }
  return CeML::Ok;
}

CeML PL_CeMLHashDeInit(ceml_handle** handle) {
  if (!handle || !*handle) return CeML::BadArgument;
  free(std::exchange(*handle, nullptr));
  return CeML::Ok;
}

CeML PL_CeMLHashUpdate(ceml_handle* handle, std::span<const ceml_iovec> input) {
  if (!handle || input.size() != 1 || !input[0].data() || input[0].empty())
    return CeML::BadArgument;
  if (handle->algorithm == HashAlgorithm::Sha1) {
    pl_pbl_SHA1Update(&handle->sha1, input[0].data(), input[0].size());
  } else {
    PL_B7_SHA256_Update(&handle->sha256, input[0].data(), input[0].size());
  }
  return CeML::Ok;
}

CeML PL_CeMLHashFinal(ceml_handle* handle, ceml_iovec_list output) {
  if (!can_take_digest(handle, output)) return CeML::BadArgument;
  if (handle->algorithm == HashAlgorithm::Sha1) {
    pl_pbl_SHA1Final(output[0].data(), &handle->sha1);
  } else {
    PL_B7_SHA256_Final(output[0].data(), &handle->sha256);
  }
  return CeML::Ok;
}

CeML PL_CeMLHashAtomic(ceml_handle* handle, std::span<const ceml_iovec> input,
                       ceml_iovec_list output) {
  if (!can_take_digest(handle, output)) return CeML::BadArgument;
  const CeML result = PL_CeMLHashUpdate(handle, input);
  return result == CeML::Ok ? PL_CeMLHashFinal(handle, output) : result;
}

}  // namespace ravix
