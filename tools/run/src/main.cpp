// ravix-run: the command line.
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>

#include "idl/method.h"
#include "run/run.h"

namespace {

using ravix::idl::kExtendedMethod;
using ravix::idl::kMaxBuffers;
using ravix::run::Job;
using ravix::run::OutputFile;

constexpr int kExitUsage = 2;

OutputFile parse_output(const std::string& text) {
  uint32_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (error != std::errc() || end[0] != ':' || end[1] == '\0')
    throw CLI::ValidationError("--out", "expected SIZE:FILE, not " + text);
  return {size, end + 1};
}

// Each use takes one value, so the option may also stand before the URI.
CLI::Option* repeatable(CLI::Option* option, const char* value_name) {
  return option->allow_extra_args(false)->type_name(value_name);
}

void define_options(CLI::App& app, Job& job) {
  app.add_option("URI", job.uri, "The module: an interface's name, or a file:// URI")
      ->required()
      ->type_name("");
  app.add_option("METHOD", job.method, "The method's number")
      ->required()
      ->check(CLI::Range(0u, kExtendedMethod).description(""))
      ->type_name("");
  repeatable(app.add_option("--in", job.inputs, "An input buffer with this file's bytes"), "FILE")
      ->check(CLI::ExistingFile.description(""));
  const auto add_outputs = [&job](const std::vector<std::string>& texts) {
    for (const std::string& text : texts) job.outputs.push_back(parse_output(text));
  };
  repeatable(app.add_option_function<std::vector<std::string>>(
                 "--out", add_outputs, "An output buffer of SIZE bytes, saved after a success"),
             "SIZE:FILE");
  repeatable(app.add_option("--library-path", job.library_path,
                            "Where modules are; by default ZINT_LIBRARY_PATH, or else here"),
             "DIR")
      ->check(CLI::ExistingDirectory.description(""));
  app.add_option("--device", job.device, "The device configuration, as JSON")
      ->check(CLI::ExistingFile.description(""))
      ->type_name("FILE");
  app.add_option("--mode", job.mode, "The process mode word")->type_name("WORD");
  app.add_flag("--verbose", job.verbose, "Print every log line, with its source and its prefix");

  app.callback([&job] {
    if (job.inputs.size() > kMaxBuffers || job.outputs.size() > kMaxBuffers)
      throw CLI::ValidationError("a call has at most 255 inputs and 255 outputs");
  });
}

int run_command(int argc, char** argv) {
  Job job;
  CLI::App app("Starts a PD, opens a module, makes one call, and stops the PD.", "ravix-run");
  app.footer(
      "The PD's errors, the module's log lines and any crash report go to standard error.\n"
      "Exits with 0 when the call returned 0, with 1 otherwise, and with 2 for bad usage.");
  define_options(app, job);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? EXIT_SUCCESS : kExitUsage;
  }
  return ravix::run::perform(job, std::cerr) ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_command(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "ravix-run: " << error.what() << '\n';
    return EXIT_FAILURE;
  }
}
