// The module file with verification off, so that the linker's own checks are all there is.
//
// Input: LoadOptions, the file.
#include "input.h"
#include "loader.h"

namespace ravix::fuzz {
namespace {

std::vector<Bytes> seeds() {
  std::vector<Bytes> inputs;
  for (uint8_t number = 0; const Bytes& file : signed_modules()) {
    const LoadOptions options = {.source = static_cast<uint8_t>(number % 3),
                                 .lazy = number % 2 != 0};
    inputs.push_back(Writer().record(options).bytes(file));
    ++number;
  }
  return inputs;
}

bool run(ByteView bytes) {
  Reader input(bytes);
  const auto options = input.record<LoadOptions>();
  rtld_vtbl services = guarded_services();
  services.verify = {};
  return load_and_unload(input.rest(), options, services);
}

}  // namespace

const Target kTarget = {.seeds = seeds, .run = run};

}  // namespace ravix::fuzz
