#!/usr/bin/env bash
# Packs the Windows zip from the cross build (run after
# `cmake --build --preset windows`): quorvane.exe, the admin page, an example
# config.json, packaging/windows/README.txt (where htpasswd.exe comes from
# and how to run the service), Quorvane's own LICENSE.txt (Apache License 2.0)
# and NOTICE.txt, and THIRD-PARTY-NOTICES.txt (the licences of the libraries
# built into quorvane.exe, taken from their Debian packages), all in one
# folder quorvane-windows-x86_64/.
# Prints the zip's path.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/windows"
name=quorvane-windows-x86_64
[ -f "$build/quorvane.exe" ] || { echo "windows-zip: $build/quorvane.exe is missing; build the windows preset first" >&2; exit 1; }

staging="$build/zip/$name"
rm -rf "$build/zip"
mkdir -p "$staging"
cp "$build/quorvane.exe" "$staging/"
x86_64-w64-mingw32-strip "$staging/quorvane.exe"
cp "$root/demo/index.html" "$root/demo/config.json" "$staging/"
# Windows' Notepad and type show the text best with CR LF line ends.
sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$staging/README.txt"
sed 's/$/\r/' "$root/LICENSE" >"$staging/LICENSE.txt"
sed 's/$/\r/' "$root/NOTICE" >"$staging/NOTICE.txt"

# quorvane.exe is linked statically: RE2, spdlog, fmt, Boost, the GCC runtime
# and the mingw-w64 runtime (winpthreads among them) are inside it, so their
# copyright notices travel with it.
notices() {
  local what package file
  echo "quorvane.exe contains code from the libraries below. Each section is the"
  echo "copyright file of the Debian package the code was built from."
  for what in "RE2:libre2-dev" "spdlog:libspdlog-dev" "fmt:libfmt-dev" "Boost:libboost1.81-dev" \
              "GCC runtime libraries (libstdc++, libgcc):g++-mingw-w64-x86-64-posix" \
              "mingw-w64 runtime (C runtime, winpthreads):mingw-w64-x86-64-dev"; do
    package="${what##*:}"
    file="/usr/share/doc/$package/copyright"
    [ -f "$file" ] || { echo "windows-zip: $file is missing; install $package" >&2; return 1; }
    printf '\n%s\n%s (Debian package %s)\n%s\n\n' "========================================================================" \
      "${what%:*}" "$package" "========================================================================"
    if [ "$package" = libboost1.81-dev ]; then
      # Boost's copyright file lists every library's authors (2 MB), all under
      # one licence: its text is what is carried.
      echo "Boost's libraries are under the Boost Software License 1.0:"
      awk '/^License: BSL-1.0$/ { getline next_line; if (next_line ~ /^ Boost Software/) { print next_line; found = 1 }; next }
           found && /^$/ { exit } found' "$file"
    else
      cat "$file"
    fi
  done
}
notices | sed 's/$/\r/' >"$staging/THIRD-PARTY-NOTICES.txt"
(cd "$build/zip" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
