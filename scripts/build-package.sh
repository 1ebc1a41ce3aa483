#!/usr/bin/env bash
# Builds the Debian package build/package/quorvane_VERSION_ARCH.deb (CMake's
# "package" presets, compiled with Debian's hardening flags from
# dpkg-buildflags; Depends computed by dpkg-shlibdeps) and prints its path
# as the last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

mapfile -t packages < scripts/build-packages.txt
bash scripts/install-deps.sh "${packages[@]}" dpkg-dev

# CMake takes CXXFLAGS and LDFLAGS only when it first configures a build
# folder, hence --fresh; it has no CPPFLAGS (-D_FORTIFY_SOURCE), so those
# join the compiler's flags. hardening=+all adds bindnow to the defaults.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake --preset package --fresh >/dev/null
cmake --build --preset package
rm -f build/package/quorvane_*.deb
cpack --preset package
ls "$root"/build/package/quorvane_*.deb
