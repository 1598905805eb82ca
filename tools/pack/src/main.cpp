// ravix-pack: the packer's command line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "pack/pack.h"

namespace {

namespace fs = std::filesystem;
namespace pack = ravix::pack;

constexpr int kExitUsage = 2;

struct Options {
  fs::path input;
  fs::path output;
  fs::path keys;
  bool leave_unsigned = false;
};

// The build puts its development chain beside the folder of its programs.
fs::path development_keys() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "keys";
}

void run(const Options& options) {
  pack::Bytes input = pack::read_file(options.input);
  const pack::Module module =
      options.leave_unsigned
          ? pack::pack_unsigned(std::move(input))
          : pack::pack_signed(std::move(input),
                              options.keys.empty() ? development_keys() : options.keys);
  for (const std::string& warning : module.warnings) {
    std::cerr << "ravix-pack: " << options.input.string() << ": warning: " << warning << '\n';
  }
  pack::write_file(options.output, module.file);
  if (options.leave_unsigned)
    std::cout << pack::static_hashes_json(module, options.output.filename().string());
}

// The exit status, when the command line leaves nothing to run.
std::optional<int> parse_options(int argc, char** argv, Options& options) {
  CLI::App app("Turns an x86-64 shared object into a signed Ravix module.", "ravix-pack");
  app.add_option("INPUT", options.input, "The shared object")->required()->type_name("");
  app.add_option("-o,--output", options.output, "The module to write")
      ->required()
      ->type_name("FILE");
  auto* keys =
      app.add_option("--keys", options.keys,
                     "A folder with attestation.key, attestation.pem, ca.pem and root.pem;\n"
                     "by default the build's development chain")
          ->type_name("DIR");
  app.add_flag("--unsigned", options.leave_unsigned,
               "Do not sign; print the device configuration that holds the module's static hashes")
      ->excludes(keys);

  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_SUCCESS : kExitUsage;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    if (const auto status = parse_options(argc, argv, options)) return *status;
    run(options);
    return EXIT_SUCCESS;
  } catch (const std::exception& error) {
    std::cerr << "ravix-pack: " << options.input.string() << ": " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
