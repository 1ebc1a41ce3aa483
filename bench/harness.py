"""Processes the benchmark starts and the clients it drives them with.

Ports come from below the kernel's ephemeral range, walked from a random
start, as the test harness picks them; a start counts as done when the
started process itself holds a listening socket on the port (read from
/proc), never when a connect succeeds, and a start that lost its port to
another program ("address already in use") is tried again on another port.
Every process started here is stopped by its own PID.
"""

import os
import random
import re
import signal
import socket
import subprocess
import time
from pathlib import Path

_ports = None


def _ephemeral_low():
    try:
        return int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _bindable(port):
    """True when a dual-stack wildcard bind of `port`, as the service makes
    it, succeeds now. No SO_REUSEADDR, so lingering connections count too."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        address = ("::", port)
    except OSError:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        address = ("0.0.0.0", port)
    try:
        s.bind(address)
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_port():
    """The next bindable port of the walk; never the same one twice."""
    global _ports
    high = _ephemeral_low() - 1
    low = max(1024, high - 12000)
    if _ports is None:
        _ports = random.randint(low, high)
    for _ in range(high - low + 1):
        port = _ports
        _ports = low if port >= high else port + 1
        if _bindable(port):
            return port
    raise RuntimeError("no free port below the ephemeral range")


def listens_on(pid, port):
    """True when process `pid` itself holds a listening TCP socket on `port`."""
    inodes = set()
    for table in ("/proc/net/tcp6", "/proc/net/tcp"):
        try:
            lines = Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if len(fields) < 10 or fields[3] != "0A":
                continue
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                inodes.add(f"socket:[{fields[9]}]")
    if not inodes:
        return False
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") in inodes:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def children(pid):
    try:
        text = Path(f"/proc/{pid}/task/{pid}/children").read_text()
    except OSError:
        return []
    return [int(c) for c in text.split()]


def status_kib(pid, field):
    """A kB field of /proc/PID/status (VmRSS, VmHWM), or 0 when gone."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


# The service's threads that serve no connection, all started by main.cpp
# through http::listenAndServe with the serving threads: the helpers of
# users/helper_threads.hpp (maxConcurrentJobs less the caller's own thread,
# 3) and the one file worker of users/password_file_change_worker.hpp.
# Beside them http/server.cpp runs one serving thread per processor the
# process may use (platform::usableProcessors: its CPU affinity).
# thread_count checks each service it counts against both figures, so a
# pool that is added, dropped or resized stops the benchmark there instead
# of silently giving nginx another number of workers.
HELPER_POOL_THREADS = 4


def thread_count(pid):
    """The service's threads that serve connections, as many as nginx gets
    workers beside it: one per processor in the process's CPU affinity, once
    the process shows those and HELPER_POOL_THREADS besides (it makes its
    other threads shortly after it starts listening). Raises when it does not
    within 10 s."""
    serving = len(os.sched_getaffinity(pid))
    deadline = time.monotonic() + 10
    while (count := status_kib(pid, "Threads")) != serving + HELPER_POOL_THREADS:
        if time.monotonic() > deadline:
            raise RuntimeError(f"the service runs {count} threads, not {serving} serving threads (one per "
                               f"processor it may use) and {HELPER_POOL_THREADS} more: see HELPER_POOL_THREADS "
                               "in bench/harness.py")
        time.sleep(0.005)
    return serving


def reset_peak(pid):
    """Sets the process's peak RSS (VmHWM) back to its current RSS."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")


class Started:
    """A process started by the benchmark; `stop` ends it by its PID."""

    def __init__(self, process, port, log):
        self.process = process
        self.pid = process.pid
        self.port = port
        self.log = log

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def rss_kib(self):
        return sum(status_kib(p, "VmRSS") for p in [self.pid] + children(self.pid))

    def stop(self, sig=signal.SIGKILL):
        if self.process.poll() is None:
            workers = children(self.pid)
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            # Workers of a master that died first are ended one by one.
            for worker in workers:
                try:
                    os.kill(worker, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def _start(argv, cwd, log, port, ready, cpus=None):
    """Starts argv and waits until it listens on `port` and `ready()` holds.
    Returns None when the process ended with a lost port."""
    prefix = ["taskset", "-c", cpus] if cpus else []
    with open(log, "wb") as err:
        process = subprocess.Popen(prefix + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=err)
    started = Started(process, port, log)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if process.poll() is not None:
            text = Path(log).read_text(errors="replace").lower()
            if "address already in use" in text:
                return None
            raise RuntimeError(f"{argv[0]} ended with status {process.returncode}:\n{text[-2000:]}")
        if listens_on(process.pid, port) and ready(started):
            return started
        time.sleep(0.01)
    started.stop()
    raise RuntimeError(f"{argv[0]} did not listen on port {port} within 20 s")


def start_service(binary, workdir, cpus=None, settings=""):
    """The service in `workdir` (index.html, users.htpasswd) on a fresh port;
    `settings`: more members for config.json, as JSON text (',"passwordHash":"bcrypt"')."""
    for _ in range(5):
        port = free_port()
        Path(workdir, "config.json").write_text(f'{{"htpasswdPath":"users.htpasswd","port":{port}{settings}}}\n')
        started = _start([str(binary)], workdir, Path(workdir, "service.log"), port,
                         lambda s: True, cpus)
        if started:
            return started
    raise RuntimeError("the service lost its port five times")


NGINX_CONF = """\
worker_processes {workers};
daemon off;
master_process on;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
worker_rlimit_nofile 65536;
{user}
events {{ worker_connections 30000; }}
http {{
    access_log off;
    sendfile on;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    types {{ text/html html; application/json json; }}
    default_type application/octet-stream;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        index index.html;
    }}
}}
"""


def start_nginx(prefix, root, workers, cpus=None):
    """nginx with its own configuration and prefix, serving `root`."""
    prefix = Path(prefix)
    prefix.mkdir(parents=True, exist_ok=True)
    # As root, nginx would hand its workers to "nobody", who cannot read the
    # benchmark's private folder.
    user = "user root;" if os.geteuid() == 0 else ""
    for _ in range(5):
        port = free_port()
        conf = prefix / "nginx.conf"
        conf.write_text(NGINX_CONF.format(workers=workers, prefix=prefix, user=user, port=port, root=root))
        started = _start(["nginx", "-p", str(prefix), "-e", str(prefix / "error.log"), "-c", str(conf)],
                         prefix, prefix / "stderr.log", port,
                         lambda s: len(children(s.pid)) >= workers, cpus)
        if started:
            return started
    raise RuntimeError("nginx lost its port five times")


class Client:
    """One keep-alive HTTP/1.1 connection. Bodies are read to their end and
    dropped; both Content-Length and chunked bodies are understood."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = bytearray()
        self.scratch = memoryview(bytearray(1 << 20))

    def request(self, method, path, body=b"", headers=""):
        """(status, body length) of the reply."""
        head = (f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n{headers}"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        self.sock.sendall(head + body)
        head = self._until(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        if re.search(rb"(?im)^transfer-encoding:\s*chunked", head):
            length = 0
            while True:
                size = int(self._until(b"\r\n").split(b";")[0], 16)
                self._skip(size)
                self._until(b"\r\n")
                length += size
                if size == 0:
                    return status, length
        match = re.search(rb"(?im)^content-length:\s*(\d+)", head)
        length = int(match.group(1)) if match else 0
        self._skip(length)
        return status, length

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError("connection closed inside a reply")
        self.pending += chunk

    def _until(self, mark):
        """The bytes before the next `mark`, consumed with it."""
        while (at := self.pending.find(mark)) < 0:
            self._fill()
        text = bytes(self.pending[:at])
        del self.pending[:at + len(mark)]
        return text

    def _skip(self, count):
        taken = min(count, len(self.pending))
        del self.pending[:taken]
        count -= taken
        while count > 0:
            got = self.sock.recv_into(self.scratch, min(count, len(self.scratch)))
            if not got:
                raise ConnectionError("connection closed inside a reply's body")
            count -= got

    def close(self):
        self.sock.close()


def spawn_and_wait(argv, stdin_bytes=None):
    """Wall time in seconds of posix_spawn + exit of argv, with output
    dropped and `stdin_bytes` (if any) waiting in a pipe. Returns (seconds,
    exit status)."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    read_end = None
    if stdin_bytes is not None:
        read_end, write_end = os.pipe()
        actions.append((os.POSIX_SPAWN_DUP2, read_end, 0))
    else:
        actions.append((os.POSIX_SPAWN_DUP2, null, 0))
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    if read_end is not None:
        os.close(read_end)
        os.write(write_end, stdin_bytes)
        os.close(write_end)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(null)
    return elapsed, os.waitstatus_to_exitcode(status)
