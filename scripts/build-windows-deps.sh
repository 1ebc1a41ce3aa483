#!/usr/bin/env bash
# Builds RE2 and GoogleTest for 64-bit Windows (cmake/mingw-w64-x86_64.cmake)
# from Debian's source packages into build/windows-deps/prefix, and links
# the host's header-only Boost, spdlog and fmt into its include folder.
# A package already built for the same source version is left alone, so a
# second run costs neither network nor compile time.
#
# The sources come from the machine's own Debian mirror through apt-get, with
# a sources list and package lists of this script's own (the machine's apt
# configuration is not touched): a deb-src entry for the release's main
# component at the URI the machine already uses for it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build \
  libboost1.81-dev libspdlog-dev libfmt-dev perl python3 python3-six unicode-data

work="$root/build/windows-deps"
prefix="$work/prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig"

# Header-only packages: links to their folders alone, never to /usr/include.
for folder in boost spdlog fmt; do
  ln -sfn "/usr/include/$folder" "$prefix/include/$folder"
done

# apt-get with this script's own sources list and lists folder.
apt_own() {
  apt-get -q -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts="$work/apt/none" \
    -o Dir::State::Lists="$work/apt/lists" "$@"
}
apt_ready=false
prepare_apt() {
  $apt_ready && return 0
  . /etc/os-release
  local uri
  uri="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
         awk -v release="$VERSION_CODENAME" '$2 == release && $3 == "main" { print $1; exit }')"
  if [ -z "$uri" ]; then
    echo "build-windows-deps: no apt source for $VERSION_CODENAME main on this machine" >&2
    return 1
  fi
  local options=""
  [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
    options="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
  mkdir -p "$work/apt/lists/partial" "$work/apt/none"
  echo "deb-src ${options}${uri} ${VERSION_CODENAME} main" >"$work/apt/sources.list"
  apt_own update -qq
  apt_ready=true
}

# Unpacks source package $1 (patched, as Debian builds it) below $work/src and
# prints the folder; the version is the one the sources list offers.
fetch_source() {
  local package="$1"
  prepare_apt
  mkdir -p "$work/src"
  # apt drops root rights for downloads unless the folder is the _apt user's to write.
  (cd "$work/src" && apt_own -o APT::Sandbox::User=root source "$package" >"$work/src/$package.log" 2>&1) || {
    cat "$work/src/$package.log" >&2
    return 1
  }
  ls -d "$work/src/$package"-*/ | sort -V | tail -n1
}

# The version recorded by the last successful build of $1, if any.
built_version() { cat "$prefix/.built-$1" 2>/dev/null || true; }

# Runs "$2..." to build package $1 unless a build is recorded; records the
# unpacked folder's name (package-version) afterwards.
build_once() {
  local package="$1"
  shift
  if [ -n "$(built_version "$package")" ]; then
    echo "build-windows-deps: $(built_version "$package") already built"
    return 0
  fi
  local source
  source="$(fetch_source "$package")"
  echo "build-windows-deps: building $(basename "$source")"
  "$@" "${source%/}"
  basename "$source" >"$prefix/.built-$package"
}

cmake_install() {
  local source="$1" build="$2"
  shift 2
  cmake -S "$source" -B "$build" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$build.configure.log" 2>&1 || {
    cat "$build.configure.log" >&2
    return 1
  }
  cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || {
    tail -n 80 "$build.build.log" >&2
    return 1
  }
  cmake --install "$build" >/dev/null
}

build_re2() {
  local source="$1"
  # Debian's source ships without the generated tables; its patch makes the
  # generators read the unicode-data package instead of the network.
  (cd "$source" &&
    perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_install "$source" "$work/build-re2" -DRE2_BUILD_TESTING=OFF
  # RE2's CMake build installs no pkg-config file; the service finds it by one.
  cat >"$prefix/lib/pkgconfig/re2.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: re2
Description: RE2 regular expressions, static, for Windows x86-64
Version: 0.0.0
Libs: -L\${libdir} -lre2
Cflags: -I\${includedir}
PC
}

build_googletest() {
  cmake_install "$1" "$work/build-googletest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
}

build_once re2 build_re2
build_once googletest build_googletest
echo "build-windows-deps: prefix $prefix ready"
