#!/usr/bin/env bash
# Packs the Windows zip from the cross build (run after
# `cmake --build --preset windows`): quorvane.exe, the admin page, an example
# config.json and packaging/windows/README.txt (where htpasswd.exe comes from
# and how to run the service), all in one folder quorvane-windows-x86_64/.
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
(cd "$build/zip" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
echo "$build/$name.zip"
