#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "mod_table/mod_table.h"
#include "shell/run.h"
#include "test_module.h"

namespace ravix::test {
namespace {

std::vector<std::function<int()>>& registrations() {
  static std::vector<std::function<int()>> all;
  return all;
}

void register_modules() {
  for (const auto& registration : registrations()) {
    if (const int error = registration()) {
      std::fprintf(stderr, "cannot register a test module: 0x%x\n", error);
      std::abort();
    }
  }
}

}  // namespace

TestModule::TestModule(const char* name, skel_invoke_fn invoke) {
  registrations().push_back([=] { return mod_table_register_static_override(name, invoke); });
}

TestModule::TestModule(const char* uri, skel_handle_invoke_fn invoke) {
  registrations().push_back([=] { return mod_table_register_static_override1(uri, invoke); });
}

}  // namespace ravix::test

int main(int argc, char** argv) {
  return ravix::shell::run(argc, argv, ravix::test::register_modules);
}
