# Writes OUTPUT, the C++ source that defines quorvane::programVersion():
# VERSION, and for a build from a git checkout of SOURCE_DIR also its commit,
# "0.1.0 (git 1a2b3c4)". A tree without git history (a source tarball, or
# one unpacked inside some other repository) or without GIT gets VERSION
# alone. Run by the build every time (cmake -P); the file is rewritten only
# when its text changes, so a build at the same commit compiles nothing.
#
#   cmake -DVERSION=0.1.0 -DSOURCE_DIR=... -DGIT=/usr/bin/git -DOUTPUT=... -P program_version.cmake
set(version "${VERSION}")
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE top_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT top_failed AND top)
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT top_failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
      OUTPUT_VARIABLE commit RESULT_VARIABLE commit_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT commit_failed AND commit MATCHES "^[0-9a-f]+$")
      string(APPEND version " (git ${commit})")
    endif()
  endif()
endif()

set(text "// Written by cmake/program_version.cmake at build time.
#include \"program_version.hpp\"

namespace quorvane {

std::string_view programVersion() { return \"${version}\"; }

}  // namespace quorvane
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
