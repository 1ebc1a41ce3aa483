#!/usr/bin/env bash
# scripts/package-test.sh where Quorvane is installed, simulated with stand-in
# roots (QUORVANE_INSTALLED_ROOT) instead of by installing: a dpkg status
# that names the package, one of its files, a dangling link of its unit, its
# user or its group. Each must end in "package: skipped, ..." with exit
# status 0, name what it found, and leave the stand-in root exactly as it
# was; roots without Quorvane (other packages, a purged entry or one only
# selected for installing, names that only resemble its own) must pass the
# check. Needs neither root nor a writable dpkg
# database; without dpkg-query the dpkg cases are skipped.
# The last line is "package skip check: N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# STATE ROOT: a dpkg status file holding bash and, unless STATE is empty,
# quorvane in STATE.
dpkg_status_as() {
  set -- "$2" "$1"
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  {
    printf 'Package: bash\nEssential: yes\nStatus: install ok installed\nPriority: required\nSection: shells\n'
    printf 'Maintainer: Debian\nArchitecture: amd64\nVersion: 5.2.15-2\nDescription: shell\n'
    if [ -n "${2:-}" ]; then
      printf '\nPackage: quorvane\nStatus: %s\nPriority: optional\nSection: admin\n' "$2"
      printf 'Maintainer: Quorvane developers <developers@quorvane.org>\nArchitecture: amd64\nVersion: 0.1.0\n'
      printf 'Description: web service that administers the users of an htpasswd file\n'
    fi
  } >"$1/var/lib/dpkg/status"
}

# Every entry below the folder, its kind, size, mode, time and link target.
snapshot() {
  find "$1" -printf '%P %y %s %m %T@ %l\n' | sort
}

# NAME EXPECT SHOWN SETUP...: builds a stand-in root with SETUP (a command
# run with the root's path as its last argument), runs the script on it and
# checks its last line ("skipped" or "runs"), that its output holds SHOWN,
# its exit status and that the root is unchanged.
run_case() {
  local name="$1" expect="$2" shown="$3"
  shift 3
  local fake="$work/$name"
  mkdir -p "$fake/etc"
  printf 'root:x:0:0:root:/root:/bin/bash\n' >"$fake/etc/passwd"
  printf 'root:x:0:\n' >"$fake/etc/group"
  "$@" "$fake"
  local before after output status last
  before="$(snapshot "$fake")"
  output="$(QUORVANE_INSTALLED_ROOT="$fake" bash "$root/scripts/package-test.sh" 2>&1)"
  status=$?
  after="$(snapshot "$fake")"
  last="$(tail -n 1 <<<"$output")"
  local problems=()
  [ "$status" -eq 0 ] || problems+=("exit status $status")
  case "$expect" in
    skipped) [[ "$last" == "package: skipped, Quorvane is installed here"* ]] || problems+=("last line: $last") ;;
    runs) [[ "$last" == "package: would run, no Quorvane under $fake"* ]] || problems+=("last line: $last") ;;
  esac
  [ -z "$shown" ] || grep -qF -- "$shown" <<<"$output" || problems+=("output lacks \"$shown\"")
  grep -q '^== ' <<<"$output" && problems+=("it went on past the check")
  [ "$before" = "$after" ] || problems+=("the stand-in root changed: $(diff <(echo "$before") <(echo "$after") | tr '\n' ' ')")
  if [ "${#problems[@]}" -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: ${problems[*]}"
    sed 's/^/     | /' <<<"$output"
  fi
}

nothing() { :; }
file_at() { mkdir -p "$(dirname "$2$1")" && echo stand-in >"$2$1"; }
folder_at() { mkdir -p "$2$1"; }
link_at() { mkdir -p "$(dirname "$3$1")" && ln -s "$2" "$3$1"; }
line_in() { echo "$2" >>"$3$1"; }

run_case program_installed_by_hand skipped /usr/bin/quorvane file_at /usr/bin/quorvane
run_case configuration_left skipped /etc/quorvane folder_at /etc/quorvane/
run_case working_folder_left skipped /var/lib/quorvane folder_at /var/lib/quorvane
run_case dangling_link_of_the_unit skipped /etc/systemd/system/multi-user.target.wants/quorvane.service \
  link_at /etc/systemd/system/multi-user.target.wants/quorvane.service /lib/systemd/system/quorvane.service
run_case its_user skipped "user: quorvane:" line_in /etc/passwd 'quorvane:x:999:999::/var/lib/quorvane:/usr/sbin/nologin'
run_case its_group skipped "group: quorvane:" line_in /etc/group 'quorvane:x:999:'
run_case nothing_of_quorvane runs "" nothing
run_case similar_names_only runs "" bash -c 'mkdir -p "$1/usr/bin" "$1/etc" && : >"$1/usr/bin/quorvane-old" &&
  echo "quorvanes:x:998:998::/:/bin/sh" >>"$1/etc/passwd"' _
if command -v dpkg-query >/dev/null; then
  run_case dpkg_says_installed skipped "ii  package" dpkg_status_as "install ok installed"
  run_case dpkg_says_configuration_kept skipped "rc  package" dpkg_status_as "deinstall ok config-files"
  run_case dpkg_says_half_installed skipped "iHR package" dpkg_status_as "install reinstreq half-installed"
  run_case dpkg_knows_other_packages_only runs "" dpkg_status_as ""
  run_case dpkg_says_purged runs "" dpkg_status_as "purge ok not-installed"
  # Chosen for installing (dpkg --set-selections, an interrupted apt), not installed.
  run_case dpkg_says_selected_only runs "" dpkg_status_as "install ok not-installed"
else
  echo "skip the dpkg cases: dpkg-query is not available"
fi

echo "package skip check: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
