#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "security/sha.h"
#include "session.h"

namespace ravix::bench {
namespace {

using Bytes = std::vector<uint8_t>;

template <typename T, auto kRelease>
using Owned = std::unique_ptr<T, decltype([](T* object) { kRelease(object); })>;

constexpr size_t kHashedSize = 1 << 20;

Sha256Digest openssl_sha256(ByteView data) {
  Sha256Digest digest{};
  EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

void time_sha256(State& state, Sha256Digest (*hash)(ByteView)) {
  const Bytes data(kHashedSize, 1);
  const Sha256Digest expected = openssl_sha256(data);
  time_each(state, [&] { require(hash(data) == expected, "the digest is right"); });
}

// A digest's signature, by the key that signs the modules.
class Signature {
 public:
  explicit Signature(const Sha256Digest& digest) {
    const Owned<BIO, BIO_free> file(BIO_new_file(BENCH_SIGNING_KEY, "r"));
    const Owned<EVP_PKEY, EVP_PKEY_free> key(
        PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    require(key != nullptr, "the signing key can be read");
    context_.reset(EVP_PKEY_CTX_new(key.get(), nullptr));

    size_t size = EVP_PKEY_get_size(key.get());
    bytes_.resize(size);
    EVP_PKEY_sign_init(context_.get());
    EVP_PKEY_sign(context_.get(), bytes_.data(), &size, digest.data(), digest.size());
    EVP_PKEY_verify_init(context_.get());
  }

  [[nodiscard]] bool verify(const Sha256Digest& digest) const {
    return EVP_PKEY_verify(context_.get(), bytes_.data(), bytes_.size(), digest.data(),
                           digest.size()) == 1;
  }

 private:
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context_;
  Bytes bytes_;
};

}  // namespace

// Modules cannot call the shell's hash, so the same object code is linked into this program.
void sha256_of_shell(State& state) { time_sha256(state, sha256); }

void sha256_of_openssl(State& state) { time_sha256(state, openssl_sha256); }

// Each open fetches the file from the application and verifies it: nothing is kept in between.
void load(State& state) {
  Session session;
  time_each(state, [&] { require_success(session.pd.open("ballast").close()); });
}

// The baseline is spared what it can be: the file is in memory already, and the key is prepared.
void load_by_glibc_and_openssl(State& state) {
  constexpr int kSignatures = 3;  // the module's, and two certificates'
  std::ifstream stream(BENCH_MODULES "/libballast_skel.so", std::ios::binary);
  const Bytes file(std::istreambuf_iterator<char>(stream), {});
  require(file.size() >= kHashedSize, "the module can be read");
  const Signature signature(openssl_sha256(file));

  time_each(state, [&] {
    const Sha256Digest digest = openssl_sha256(file);
    for (int count = 0; count < kSignatures; ++count)
      require(signature.verify(digest), "the signature is right");
    void* const module = dlopen(BENCH_UNPACKED_BALLAST, RTLD_NOW);
    require(module && dlclose(module) == 0, "glibc loads the module");
  });
}

}  // namespace ravix::bench
