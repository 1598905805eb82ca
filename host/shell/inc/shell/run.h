// A PD as a Linux process: the shell, with the host layer around it.
#pragma once

#include <functional>

namespace ravix::shell {

// The whole of a shell program's main(). The application library starts it, and gives it three open
// files as its arguments: the chip's RAM, the link and the journal. `prepare` runs on the start-up
// thread just before the shell's entry, and can register modules that are linked into the program.
int run(int argc, char** argv, const std::function<void()>& prepare = {});

}  // namespace ravix::shell
