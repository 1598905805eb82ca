// The authenticator's context, and what it gets from its provider and from the hardware.
#include "secboot/secboot.h"

namespace ravix {
namespace {

constexpr pl_secboot_crypto_table kBuiltInProvider = {
    PL_CeMLInit,       PL_CeMLDeInit,    PL_CeMLHashInit,  PL_CeMLHashDeInit,
    PL_CeMLHashUpdate, PL_CeMLHashFinal, PL_CeMLHashAtomic};

bool is_complete(const pl_secboot_crypto_table& table) {
  return table.init && table.deinit && table.hash_init && table.hash_deinit && table.hash_update &&
         table.hash_final && table.hash_atomic;
}

bool run_hash(const pl_secboot_crypto_table& provider, ceml_handle* handle, ByteView first,
              ByteView second, std::span<uint8_t> digest) {
  if (!second.data()) return provider.hash_atomic(handle, {&first, 1}, {&digest, 1}) == CeML::Ok;
  return provider.hash_update(handle, {&first, 1}) == CeML::Ok &&
         provider.hash_update(handle, {&second, 1}) == CeML::Ok &&
         provider.hash_final(handle, {&digest, 1}) == CeML::Ok;
}

}  // namespace

Secboot pl_secboot_init(const pl_secboot_crypto_table* provider, pl_secboot_ctx* context) {
  if (!context) return Secboot::Failed;
  *context = {};
  if (!provider) provider = &kBuiltInProvider;
  if (!is_complete(*provider) || provider->init() != CeML::Ok) return Secboot::ProviderInitFailed;
  *context = {.magic = kSecbootMagic, .provider = *provider};
  return Secboot::Ok;
}

Secboot pl_secboot_deinit(pl_secboot_ctx* context) {
  if (!context || context->magic != kSecbootMagic) return Secboot::ProviderDeinitFailed;
  const CeML result = context->provider.deinit();
  *context = {};
  return result == CeML::Ok ? Secboot::Ok : Secboot::ProviderDeinitFailed;
}

Secboot pl_secboot_init_fuses(pl_secboot_ctx* context, const pl_secboot_fuse_block& identity) {
  if (!context) return Secboot::BadArgument;
  context->identity = identity;
  return Secboot::Ok;
}

Secboot pl_secboot_get_ftbl(pl_secboot_ftbl* table) {
  if (!table) return Secboot::BadArgument;
  *table = {pl_secboot_init, pl_secboot_deinit, pl_secboot_authenticate, pl_secboot_init_fuses};
  return Secboot::Ok;
}

Secboot pl_secboot_hash(const pl_secboot_ctx& context, HashAlgorithm algorithm, ByteView first,
                        ByteView second, Sha256Digest& digest) {
  if (!first.data() || first.empty()) return Secboot::BadArgument;
  const pl_secboot_crypto_table& provider = context.provider;
  ceml_handle* handle = nullptr;
  if (provider.hash_init(&handle, algorithm) == CeML::Ok &&
      run_hash(provider, handle, first, second, digest) &&
      provider.hash_deinit(&handle) == CeML::Ok) {
    return Secboot::Ok;
  }
  provider.hash_deinit(&handle);
  return Secboot::HashFailed;
}

Secboot pl_secboot_hw_get_root_of_trust(uint32_t /*code_segment*/, Sha256Digest& digest) {
  digest = {};
  return Secboot::Ok;
}

Secboot pl_secboot_hw_get_kmc_hw_id(uint32_t /*code_segment*/,
                                    const pl_secboot_fuse_block& /*identity*/,
                                    uint64_t& hardware_id) {
  hardware_id = 0;
  return Secboot::Ok;
}

}  // namespace ravix
