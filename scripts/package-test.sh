#!/usr/bin/env bash
# Builds the Debian package and tries it on this machine as an administrator
# would: lintian and systemd-analyze verify; dpkg -i; the installed files,
# their owners and modes; the service started as its user from its working
# directory, in a file-system view like the unit's sandbox, driven through
# its API (list, add, check the password with htpasswd -vb, remove) and
# stopped; the system calls it and htpasswd made, against the unit's filter;
# a reinstall that must keep the administrator's files; remove, then purge,
# after which nothing of the package may be left.
#
# Needs root and dpkg, and changes this machine: it installs and purges the
# package "quorvane". Where that package is installed, or its user, its
# folders or its files are there (an administrator's install), it skips
# and touches nothing. systemd need not run: the service is started
# directly (setpriv), not through systemctl.
#
# The last line is "package: N passed, N failed" (exit status 1 on any
# failure or when no check ran), or "package: skipped, REASON" where
# Quorvane is installed or dpkg cannot be used.
#
# QUORVANE_INSTALLED_ROOT=DIR is for the test of that first check only
# (tests/scripts/package-test-skip.sh): DIR stands in for "/" (its
# var/lib/dpkg, etc/passwd and etc/group, and the package's paths below it),
# and the script ends after the check, building and installing nothing.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

skip() {
  echo "package: skipped, $1"
  exit 0
}

passed=0
failed=0
check() {
  local what="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok   $what"
  else
    failed=$((failed + 1))
    echo "FAIL $what"
  fi
}
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit $?
}

# dpkg, waiting while another package manager holds its lock (up to five
# minutes): other work on the machine may be installing packages meanwhile.
dpkg_waiting() {
  local tries output
  for ((tries = 0; tries < 300; tries++)); do
    if output="$(LC_ALL=C dpkg "$@" 2>&1)"; then
      echo "$output"
      return 0
    fi
    grep -q 'lock was locked by another process\|dpkg status database is locked' <<<"$output" || break
    sleep 1
  done
  echo "$output"
  return 1
}

home=/var/lib/quorvane
config=/etc/quorvane/config.json
unit=/lib/systemd/system/quorvane.service

# Every trace the package may leave, for the check before and after.
traces=(/usr/bin/quorvane /usr/share/quorvane /usr/share/doc/quorvane /usr/share/man/man8/quorvane.8.gz
  /usr/share/lintian/overrides/quorvane /etc/quorvane "$home" "$unit"
  /etc/systemd/system/quorvane.service /etc/systemd/system/multi-user.target.wants/quorvane.service
  /var/lib/systemd/deb-systemd-helper-enabled/quorvane.service.dsh-also
  /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/quorvane.service
  /var/lib/systemd/deb-systemd-helper-masked/quorvane.service)
system_root="${QUORVANE_INSTALLED_ROOT:-}"
leftovers() {
  local path
  for path in "${traces[@]}"; do
    if [ -e "$system_root$path" ] || [ -L "$system_root$path" ]; then echo "$path"; fi
  done
  if [ -n "$system_root" ]; then
    grep -s '^quorvane:' "$system_root/etc/passwd" | sed 's/^/user: /'
    grep -s '^quorvane:' "$system_root/etc/group" | sed 's/^/group: /'
  else
    getent passwd quorvane | sed 's/^/user: /'
    getent group quorvane | sed 's/^/group: /'
  fi
  # Any state but not-installed (the second letter "n", whatever was asked
  # for) counts: installed, half-installed, removed with its configuration.
  if command -v dpkg-query >/dev/null; then
    dpkg-query --admindir="$system_root/var/lib/dpkg" -W -f='${db:Status-Abbrev} package\n' quorvane 2>/dev/null |
      grep -v '^.n' || true
  fi
}
found="$(leftovers)"
if [ -n "$found" ]; then
  echo "This machine has Quorvane installed, or its traces:"
  echo "$found" | sed 's/^/  /'
  skip "Quorvane is installed here or has left traces (above), which this test, installing and purging the package, leaves alone"
fi
if [ -n "$system_root" ]; then
  echo "package: would run, no Quorvane under $system_root (a test of the check: nothing built or installed)"
  exit 0
fi

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root (dpkg -i), and this runs as $(id -un)"
command -v dpkg >/dev/null && command -v dpkg-deb >/dev/null || skip "dpkg is not available on this system"
[ -w /var/lib/dpkg ] || skip "dpkg's database /var/lib/dpkg is not writable"

bash scripts/install-deps.sh dpkg-dev lintian systemd strace curl iproute2 mount adduser man-db
work="$(mktemp -d)"
service_pid=
tracer_pid=
cleanup() {
  if [ -n "$tracer_pid" ]; then
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    wait "$tracer_pid" 2>/dev/null
  fi
  if dpkg-query -W -f='${db:Status-Abbrev}' quorvane 2>/dev/null | grep -qv '^un'; then
    dpkg_waiting --purge quorvane >/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== build"
deb="$(bash scripts/build-package.sh | tail -n 1)"
if [ ! -f "$deb" ]; then
  echo "FAIL scripts/build-package.sh built no package"
  failed=$((failed + 1))
  finish
fi
echo "$deb"
check "package version is the project's ($(dpkg-deb -f "$deb" Version))" \
  grep -q "^project(quorvane VERSION $(dpkg-deb -f "$deb" Version) " CMakeLists.txt
depends="$(dpkg-deb -f "$deb" Depends)"
check "Depends names apache2-utils, adduser and the libraries dpkg-shlibdeps found: $depends" \
  bash -c '[[ "$1" == *apache2-utils* && "$1" == *adduser* && "$1" == *libc6* && "$1" == *libre2* ]]' _ "$depends"

echo "== lintian"
lintian --pedantic --fail-on error,warning,pedantic --display-info --show-overrides "$deb" 2>&1 | tee "$work/lintian.txt"
check "lintian --pedantic reports no errors, warnings or pedantic tags" test "${PIPESTATUS[0]}" -eq 0

echo "== install"
check "dpkg -i installs the package" dpkg_waiting -i "$deb"

# True when dpkg is told to leave the path out on this machine (path-exclude
# in /etc/dpkg/dpkg.cfg.d, as slim container images do for /usr/share/doc
# and /usr/share/man); the last matching path-exclude or path-include wins.
left_out_by_dpkg() {
  local verdict=1 option pattern
  while read -r option pattern; do
    # Unquoted, the pattern is a glob whose * also matches "/", as in dpkg.
    case "$option" in
      path-exclude) [[ "$1" == $pattern ]] && verdict=0 ;;
      path-include) [[ "$1" == $pattern ]] && verdict=1 ;;
    esac
  done < <(cat /etc/dpkg/dpkg.cfg.d/* 2>/dev/null | sed -E 's/^--//; s/[= ]+/ /' | grep -E '^path-(ex|in)clude ')
  return $verdict
}

# path|owner:group mode type, as stat prints "%U:%G %a %F".
while IFS='|' read -r path expected; do
  if left_out_by_dpkg "$path"; then
    check "$path is in the package (this machine's dpkg configuration leaves it out)" \
      bash -c 'dpkg-deb -c "$1" | grep -q " \.$2\$"' _ "$deb" "$path"
    continue
  fi
  check "$path is $expected" test "$(stat -c '%U:%G %a %F' "$path" 2>&1)" = "$expected"
done <<EOF
/usr/bin/quorvane|root:root 755 regular file
/usr/share/quorvane/index.html|root:root 644 regular file
/usr/share/doc/quorvane/config.json|root:root 644 regular file
/usr/share/doc/quorvane/copyright|root:root 644 regular file
/usr/share/doc/quorvane/changelog.gz|root:root 644 regular file
/usr/share/man/man8/quorvane.8.gz|root:root 644 regular file
$unit|root:root 644 regular file
$config|root:root 644 regular file
$home|quorvane:quorvane 750 directory
$home/users.htpasswd|quorvane:quorvane 640 regular empty file
$home/config.json|root:root 777 symbolic link
$home/index.html|root:root 777 symbolic link
EOF
check "$home/config.json links to $config" test "$(readlink "$home/config.json")" = "$config"
check "$home/index.html links to the packaged page" test "$(readlink "$home/index.html")" = /usr/share/quorvane/index.html
check "$config names $home/users.htpasswd, port 8000 and bcrypt at cost 10" \
  bash -c 'tr -d " \n" <"$1" | grep -qx "{\"htpasswdPath\":\"$2/users.htpasswd\",\"port\":8000,\"passwordHash\":\"bcrypt\",\"hashCost\":10}"' _ "$config" "$home"
check "$config is a conffile" bash -c 'dpkg-query -W -f="\${Conffiles}" quorvane | grep -q "^ /etc/quorvane/config.json "'
left_out_by_dpkg /usr/share/doc/quorvane/config.json ||
  check "the example config.json is the source tree's demo/config.json" cmp -s /usr/share/doc/quorvane/config.json demo/config.json
account="$(getent passwd quorvane)"
check "quorvane is a system user of group quorvane, home $home, without a login shell: $account" \
  bash -c 'IFS=: read -r _ _ uid gid _ dir shell <<<"$1" && [ "$uid" -lt 1000 ] && [ "$(getent group "$gid" | cut -d: -f1)" = quorvane ] &&
    [ "$dir" = "$2" ] && [ "$shell" = /usr/sbin/nologin ]' _ "$account" "$home"
check "the unit is enabled for boot (deb-systemd-helper)" \
  test "$(readlink /etc/systemd/system/multi-user.target.wants/quorvane.service)" = "$unit"
# man -l, unlike "man 8 quorvane", leaves no formatted copy in man-db's cache.
left_out_by_dpkg /usr/share/man/man8/quorvane.8.gz ||
  check "man finds quorvane(8), and it renders without warnings" \
  bash -c '[ "$(man -w 8 quorvane)" = /usr/share/man/man8/quorvane.8.gz ] &&
    out="$(MANWIDTH=80 man --warnings -l /usr/share/man/man8/quorvane.8.gz 2>&1 >/dev/null)" && [ -z "$out" ] || { echo "$out"; false; }'

echo "== systemd-analyze verify"
# --man=no: its own reading of quorvane(8) would leave a formatted copy in
# man-db's cache after purge; the page was checked above.
systemd-analyze verify --man=no "$unit" 2>&1 | tee "$work/verify.txt"
check "systemd-analyze verify accepts the unit" \
  bash -c '[ "${1}" -eq 0 ] && [ ! -s "$2" ]' _ "${PIPESTATUS[0]}" "$work/verify.txt"
for setting in NoNewPrivileges=yes ProtectSystem=strict "ReadWritePaths=$home" ProtectHome=yes PrivateTmp=yes \
  PrivateDevices=yes "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" SystemCallFilter=@system-service \
  CapabilityBoundingSet= LockPersonality=yes MemoryDenyWriteExecute=yes Restart=on-failure KillMode=mixed \
  IPAddressDeny=any IPAddressAllow=localhost "WorkingDirectory=$home" User=quorvane Group=quorvane; do
  check "the unit sets $setting" grep -qxF "$setting" "$unit"
done

# A port no socket uses, below the kernel's range for connections' local
# ports (a port from that range may be taken by any client meanwhile),
# starting at a random point so that runs side by side rarely meet.
free_port() {
  local low high base port tried
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range
  high=$((low - 1))
  base=$((high - 12000 < 1024 ? 1024 : high - 12000))
  port=$((base + (RANDOM * 32768 + RANDOM) % (high - base + 1)))
  for ((tried = 0; tried <= high - base; tried++)); do
    if [ -z "$(ss -Htan "sport = :$port")" ]; then
      echo "$port"
      return
    fi
    port=$((port >= high ? base : port + 1))
  done
  return 1
}

# The value the installed unit gives a setting (its last assignment).
unit_value() {
  sed -n "s/^$1=//p" "$unit" | tail -n 1
}

# Runs the command the way the installed unit runs its service, as far as
# that works without systemd: as its User and Group, from its
# WorkingDirectory, in a mount namespace where ProtectSystem=strict makes
# every mount but /proc, /sys and /dev read-only apart from ReadWritePaths,
# PrivateTmp gives an empty /tmp and /var/tmp, ProtectHome empties the home
# folders and PrivateDevices leaves only the pseudo-devices; with
# NoNewPrivileges and an empty CapabilityBoundingSet. The address and
# system-call filters need systemd; the system calls are checked below.
as_the_unit_runs() {
  unshare --mount --propagation private -- env \
    PROTECT_SYSTEM="$(unit_value ProtectSystem)" READ_WRITE_PATHS="$(unit_value ReadWritePaths)" \
    PRIVATE_TMP="$(unit_value PrivateTmp)" PROTECT_HOME="$(unit_value ProtectHome)" \
    PRIVATE_DEVICES="$(unit_value PrivateDevices)" NO_NEW_PRIVILEGES="$(unit_value NoNewPrivileges)" \
    CAPABILITIES="$(unit_value CapabilityBoundingSet)" USER_NAME="$(unit_value User)" \
    GROUP_NAME="$(unit_value Group)" WORKING_DIRECTORY="$(unit_value WorkingDirectory)" \
    bash -c '
    set -e
    if [ "$PRIVATE_DEVICES" = yes ]; then
      staging="$(mktemp -d)"
      mount -t tmpfs -o mode=755,nosuid,noexec tmpfs "$staging"
      for node in null zero full random urandom tty; do
        touch "$staging/$node"
        mount --bind "/dev/$node" "$staging/$node"
      done
      mkdir "$staging/shm" "$staging/pts"
      ln -s /proc/self/fd "$staging/fd"
      mount --move "$staging" /dev
      rmdir "$staging"
    fi
    if [ "$PRIVATE_TMP" = yes ]; then
      mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
      mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp
    fi
    if [ "$PROTECT_HOME" = yes ]; then
      for dir in /home /root /run/user; do
        if [ -d "$dir" ]; then mount -t tmpfs -o ro,mode=755 tmpfs "$dir"; fi
      done
    fi
    # Writable paths become mounts of their own, which the read-only
    # remounts below pass over.
    for path in $READ_WRITE_PATHS; do mount --bind "$path" "$path"; done
    if [ "$PROTECT_SYSTEM" = strict ]; then
      keep=" /tmp /var/tmp /home /root /run/user $READ_WRITE_PATHS "
      findmnt -rn -o TARGET | while read -r target; do
        target="$(printf "%b" "$target")"
        case "$target" in /proc* | /sys* | /dev*) continue ;; esac
        [[ "$keep" == *" $target "* ]] && continue
        mount -o remount,bind,ro "$target" 2>/dev/null || true
      done
    fi
    options=(--reuid="$USER_NAME" --regid="$GROUP_NAME" --init-groups)
    [ "$NO_NEW_PRIVILEGES" = yes ] && options+=(--no-new-privs)
    [ -z "$CAPABILITIES" ] && options+=(--bounding-set=-all --inh-caps=-all)
    cd "$WORKING_DIRECTORY"
    exec setpriv "${options[@]}" -- env -i PATH=/usr/bin:/bin "$@"
  ' the-unit "$@"
}

# strace starts the service and records every system call of it and of the
# htpasswd runs it starts, into a file the root shell opened and handed over
# as descriptor 3 (reopened through /dev/fd, hence owned by quorvane).
# service_pid is set once the service itself listens on the port.
start_service() {
  : >"$work/syscalls.txt"
  chown quorvane "$work/syscalls.txt"
  exec 3>"$work/syscalls.txt"
  as_the_unit_runs strace -f -qq -o /dev/fd/3 $(unit_value ExecStart) 2>"$work/service.log" &
  tracer_pid=$!
  exec 3>&-
  service_pid=
  local i
  for ((i = 0; i < 200; i++)); do
    service_pid="$(ss -Hltnp "sport = :$port" | grep -o '"quorvane",pid=[0-9]*' | head -n 1 | cut -d= -f2)"
    [ -n "$service_pid" ] && return 0
    kill -0 "$tracer_pid" 2>/dev/null || break
    sleep 0.05
  done
  # Not listening: stop what runs under the tracer, by its PIDs.
  local child
  for child in $(ps -o pid= --ppid "$tracer_pid"); do kill "$child" 2>/dev/null; done
  wait "$tracer_pid"
  tracer_pid=
  return 1
}

echo "== service"
# The installed configuration uses port 8000, which another program may hold
# here: acting as the administrator, the test edits it. A port picked free
# may still be taken before the service binds it, so a start that fails on
# its port is tried again on another.
for attempt in 1 2 3; do
  port="$(free_port)"
  echo "Acting as the administrator: $config gets port $port instead of 8000, which may be busy on this machine"
  sed -i -E "s/\"port\": [0-9]+/\"port\": $port/" "$config"
  start_service && break
  grep -q 'listen tcp' "$work/service.log" || break
done
cat "$work/service.log"
check "the edited $config names port $port" grep -q "\"port\": $port" "$config"
check "the installed binary listens on port $port as quorvane from $home" \
  bash -c '[ -n "$1" ] && [ "$(stat -c %U /proc/$1)" = quorvane ] && [ "$(readlink /proc/$1/cwd)" = "$2" ]' _ "$service_pid" "$home"
check "its start-up lines name the port and the password file" \
  bash -c 'grep -q "Quorvane 서버가 $2 포트에서 시작됩니다\.$" "$1" && grep -q "HTPASSWD_PATH: $3/users.htpasswd$" "$1"' \
  _ "$work/service.log" "$port" "$home"

base="http://localhost:$port"
# "METHOD PATH [BODY]" -> "STATUS BODY" of the reply, the body's line feed
# dropped.
api() {
  local args=(-s -o "$work/body" -w '%{http_code}' -X "$1" "$base$2")
  [ $# -ge 3 ] && args+=(-H 'Content-Type: application/json' --data-binary "$3")
  local status
  status="$(curl "${args[@]}")"
  echo "$status $(cat "$work/body")"
}
password='correct horse ü "battery"'
request="{\"username\":\"alice\",\"password\":\"correct horse ü \\\"battery\\\"\"}"

if [ -n "$service_pid" ]; then
  check "GET / serves the packaged page" \
    bash -c 'curl -s "$1/" | cmp -s - /usr/share/quorvane/index.html' _ "$base"
  check "GET /api/users lists no users" test "$(api GET /api/users)" = "200 []"
  check "POST /api/users adds alice" \
    test "$(api POST /api/users "$request")" = '201 {"message":"사용자가 성공적으로 추가되었습니다."}'
  check "GET /api/users lists alice" test "$(api GET /api/users)" = '200 [{"username":"alice"}]'
  check "htpasswd -vb accepts alice's password" htpasswd -vb "$home/users.htpasswd" alice "$password"
  check "htpasswd -vb refuses another password" bash -c '! htpasswd -vb "$1" alice wrong 2>/dev/null' _ "$home/users.htpasswd"
  check "htpasswd rewrote the password file in place: still quorvane:quorvane 640" \
    test "$(stat -c '%U:%G %a' "$home/users.htpasswd")" = "quorvane:quorvane 640"
  check "DELETE /api/users/alice removes her" \
    test "$(api DELETE /api/users/alice)" = "200 {\"message\":\"사용자 'alice'가 성공적으로 삭제되었습니다.\"}"
  check "DELETE /api/users/alice again: 404" \
    test "$(api DELETE /api/users/alice)" = "404 사용자 'alice'를 찾을 수 없습니다."
  check "GET /api/users lists no users again" test "$(api GET /api/users)" = "200 []"
  check "the service logged no error" bash -c '! grep -i error "$1"' _ "$work/service.log"
  kill "$service_pid"
  wait "$tracer_pid"
  tracer_pid=
  check "the service stopped on SIGTERM to its PID" bash -c '! kill -0 "$1" 2>/dev/null' _ "$service_pid"
fi

# Every system call the service and htpasswd made must pass the unit's
# SystemCallFilter lines: the names and nested @groups of the allow lists,
# less those of the lines that begin with "~".
expand_filter() {
  local entry
  for entry in "$@"; do
    if [[ "$entry" == @* ]]; then
      systemd-analyze syscall-filter "$entry" | sed -n '2,$p' | sed 's/^ *//' | grep -v '^#' | grep -v '^$' |
        while read -r member; do expand_filter "$member"; done
    else
      echo "$entry"
    fi
  done
}
filters="$(sed -n 's/^SystemCallFilter=//p' "$unit")"
# shellcheck disable=SC2046 # each line's entries are words
expand_filter $(grep -v '^~' <<<"$filters") | sort -u >"$work/allow.txt"
# shellcheck disable=SC2046
expand_filter $(grep '^~' <<<"$filters" | sed 's/^~//') | sort -u >"$work/deny.txt"
comm -23 "$work/allow.txt" "$work/deny.txt" >"$work/allowed.txt"
grep -oE '^[0-9]+ +[a-z0-9_]+\(' "$work/syscalls.txt" | sed -E 's/^[0-9]+ +//; s/\($//' | sort -u >"$work/used.txt"
outside="$(comm -23 "$work/used.txt" "$work/allowed.txt" | tr '\n' ' ')"
check "the service and htpasswd made $(wc -l <"$work/used.txt") kinds of system call, all passing SystemCallFilter=$(echo $filters)${outside:+; refused: $outside}" \
  bash -c '[ -s "$1" ] && [ -s "$2" ] && [ -z "$3" ]' _ "$work/used.txt" "$work/allowed.txt" "$outside"
check "htpasswd ran under the trace" grep -q 'execve("/usr/bin/htpasswd"' "$work/syscalls.txt"
# htpasswd writes its copy of every hash into the folder TMPDIR names: the
# service gives each run a private folder of its own beside the password
# file, and removes it after the run.
copies="$(grep -oE '"[^"]*htpasswd\.tmp\.[^"]*"' "$work/syscalls.txt" | tr -d '"' | sort -u)"
check "htpasswd wrote its temporary copies into the change's own folders beside the file: $(echo $copies)" \
  bash -c '[ -n "$1" ] && ! grep -qvE "^$2/\.users\.htpasswd\.tool-[0-9a-f]+/htpasswd\.tmp\." <<<"$1"' _ "$copies" "$home"
check "no folder of a run nor a copy of the hashes is left beside the file" \
  bash -c '! ls -A "$1" | grep -qE "^\.users\.htpasswd\.(tool|staged)-"' _ "$home"

echo "== reinstall"
printf 'keep:%s\n' '$apr1$abcdefgh$0123456789abcdefghijkl' >"$home/users.htpasswd"
check "dpkg -i of the same package again (the upgrade path of postinst)" dpkg_waiting -i "$deb"
check "the reinstall kept the administrator's port" grep -q "\"port\": $port" "$config"
check "the reinstall kept the password file, its owner and mode" \
  bash -c 'grep -q "^keep:" "$1/users.htpasswd" && [ "$(stat -c "%U:%G %a" "$1/users.htpasswd")" = "quorvane:quorvane 640" ]' _ "$home"

echo "== remove"
check "dpkg -r removes the package" dpkg_waiting -r quorvane
check "the program and the unit are gone" bash -c '[ ! -e /usr/bin/quorvane ] && [ ! -e "$1" ]' _ "$unit"
check "the password file, the configuration and the user stay until purge" \
  bash -c '[ -f "$1/users.htpasswd" ] && [ -f "$2" ] && getent passwd quorvane >/dev/null' _ "$home" "$config"

echo "== purge"
check "dpkg -P purges the package" dpkg_waiting -P quorvane
left="$(leftovers)"
check "nothing of the package is left${left:+: $(echo "$left" | tr '\n' ' ')}" test -z "$left"
strays="$(find /etc /usr /var /lib/ /opt /srv -name '*quorvane*' 2>/dev/null | tr '\n' ' ')"
check "no file named after it is left in /etc, /usr, /var, /lib, /opt or /srv${strays:+: $strays}" test -z "$strays"

finish
