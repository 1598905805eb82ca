/*
 * The plain shell program: run() does everything, with nothing to prepare.
 */
#include "shell/run.h"

int main(int argc, char** argv) { return ravix::shell::run(argc, argv); }
