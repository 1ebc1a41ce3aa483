// The program's version as `quorvane --version` reports it: the project's
// version, followed for a build from a git checkout by its commit, as in
// "0.1.0 (git 1a2b3c4)". Defined in a source file the build writes
// (cmake/program_version.cmake) and compiles into the program alone, so a
// new commit recompiles that one file and relinks only the program.
#pragma once

#include <string_view>

namespace quorvane {

std::string_view programVersion();

}  // namespace quorvane
