# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads
# variant). Every program is linked statically, so quorvane.exe and the test
# programs need no DLL beside them. RE2 and GoogleTest come from the prefix
# that scripts/build-windows-deps.sh fills; Boost, spdlog and fmt are the
# host's header-only packages, reached through cmake/windows/.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The folder scripts/build-windows-deps.sh installs into.
set(QUORVANE_WINDOWS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix")
get_filename_component(QUORVANE_WINDOWS_PREFIX "${QUORVANE_WINDOWS_PREFIX}" ABSOLUTE)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${QUORVANE_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only packages of the host: their config files here point at the
# prefix's include folder, which holds links to boost/, spdlog/ and fmt/ only
# (never the host's whole /usr/include, whose C headers are Linux's).
set(Boost_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "")
set(spdlog_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "")
# RE2's pkg-config file is written by the deps script; the host's must not be seen.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVANE_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Windows 10 API level; <windows.h> without its rarely used parts and without
# the min/max macros that break std::min; fmt compiled into each user.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DFMT_HEADER_ONLY")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Winsock, its Microsoft extensions (AcceptEx) and the random source.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lws2_32 -lmswsock -lbcrypt" CACHE STRING "")
set(CMAKE_C_STANDARD_LIBRARIES "-lws2_32 -lmswsock -lbcrypt" CACHE STRING "")
