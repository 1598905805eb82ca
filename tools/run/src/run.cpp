#include "run/run.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "apps/pd.h"
#include "reporter.h"

namespace ravix::run {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

[[noreturn]] void throw_file_error(const char* action, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), action + path.string());
}

Bytes read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw_file_error("cannot read ", path);
  return {std::istreambuf_iterator(file), {}};
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), std::ssize(bytes));
  file.close();
  if (!file) throw_file_error("cannot write ", path);
}

apps::PdOptions options_for(const Job& job, std::ostream& messages) {
  apps::PdOptions options{.mode = job.mode, .library_path = job.library_path};
  if (!job.device.empty()) options.device = root::load_device_config(job.device);
  options.on_event = Reporter(messages, options.device, job.verbose);
  return options;
}

void call_module(apps::Pd& pd, const Job& job) {
  std::vector<Bytes> buffers;
  for (const fs::path& input : job.inputs) buffers.push_back(read_file(input));
  for (const OutputFile& output : job.outputs) buffers.emplace_back(output.size);
  std::vector<apps::Arg> args;
  args.reserve(buffers.size());
  for (Bytes& buffer : buffers) args.push_back({buffer.data(), buffer.size()});

  const apps::Handle module = pd.open(job.uri);
  const uint32_t sc = REMOTE_SCALARS_MAKE(job.method, job.inputs.size(), job.outputs.size());
  if (const int code = module.invoke(sc, args))
    throw apps::Error(code, "method " + std::to_string(job.method) + " of " + job.uri + " failed");

  for (size_t i = 0; i < job.outputs.size(); ++i)
    write_file(job.outputs[i].path, buffers[job.inputs.size() + i]);
}

// What went wrong is told only once the PD has gone, so that it comes last.
std::vector<std::string> failures_of(const Job& job, std::ostream& messages) {
  std::vector<std::string> failures;
  apps::Pd pd(options_for(job, messages));
  try {
    call_module(pd, job);
  } catch (const std::exception& error) {
    failures.emplace_back(error.what());
  }

  const apps::ExitStatus status = pd.stop();
  if (const uint64_t lost = pd.journal().dropped())
    messages << "ravix-run: " << lost << " log lines came too fast and were lost\n";
  if (!status.clean()) failures.push_back("the PD " + describe(status));
  return failures;
}

}  // namespace

bool perform(const Job& job, std::ostream& messages) {
  std::vector<std::string> failures;
  try {
    failures = failures_of(job, messages);
  } catch (const std::exception& error) {
    failures = {error.what()};
  }
  for (const std::string& failure : failures) print_line(messages, "ravix-run: " + failure);
  return failures.empty();
}

}  // namespace ravix::run
