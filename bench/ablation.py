"""Each speed trick against a build without it (bash bench/run.sh --ablate).

Every trick is switched off by one name in QUORVANE_WITHOUT (the static PIE
by QUORVANE_STATIC=OFF); each build goes to a folder of its own,
build/ablate-<name>, beside build/ablate-with, which has every trick and
the same settings otherwise. Each trick is measured on its own workload,
the program with it and the program without it taking turns within every
round (which one goes first alternates), so drift on a shared machine hits
both alike. A row's gain is the median of the rounds' ratios of without to
with, less one; a trick whose gain stays below its threshold has no place
in the code.
"""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import harness

HEADING = "## Each speed trick with and without it"

# name, what it does, where it is chosen, workload, threshold (as a fraction).
TRICKS = [
    ("sendfile", "the page file is sent with sendfile", "`http/reply_writer.cpp`", "page1", 0.05),
    ("more_follows", "the head before a file goes out at once, marked that more follows (MSG_MORE)",
     "`http/reply_writer.cpp`", "page1", 0.05),
    ("large_sends", "a reply held in memory is sent 1 MiB per call (asio: 64 KiB)", "`http/reply_writer.cpp`",
     "api1", 0.05),
    ("small_idle_read", "an idle connection waits with a 128-byte read of its own", "`http/connection.cpp`",
     "idle", 0.05),
    ("delayed_start", "the other worker threads start 10 ms after serving began", "`http/worker_pool.cpp`",
     "startup", 0.10),
    ("listing_parts", "a long file is listed in line-aligned parts on helper threads", "`users/get_users.cpp`",
     "list1m", 0.15),
    ("health_parts", "a long file's health view is tallied in parts and its duplicate names searched in 4 shards, "
     "on helper threads", "`users/get_password_file.cpp`", "health1m", 0.15),
    ("one_trip_change", "a change makes one trip to the file worker for all its steps",
     "`users/password_file_change.cpp`", "change1k", 0.05),
    ("kept_tool_folder", "htpasswd's private folder is kept for the process and emptied after each run",
     "`users/password_file_change_staging.cpp`", "change1k", 0.05),
    ("clean_name_step", "a clean name of 8 to 16 bytes is checked and copied in one step",
     "`json/escape_scan.hpp`", "list1m", 0.05),
    ("static_pie", "the release program is one static PIE with packed relocations", "CMakeLists.txt "
     "(`QUORVANE_STATIC`)", "startup", 0.05),
]

WORKLOADS = {
    "page1": "GET / (the page), the service on one core: CPU per request",
    "api1": "GET /api/users, 10,000 entries, the kept reply, the service on one core: CPU per request",
    "idle": "idle keep-alive connections, each after one request: RSS per connection",
    "startup": "exec to the first 200 on GET /",
    "list1m": "one listing of a 1,000,000-entry file (a scan each)",
    "health1m": "the health view (`GET /api/password-file`) of a 1,000,000-entry file",
    "change1k": "an add and a remove on a 1,000-entry file: time beyond the same htpasswd runs staged by hand",
}


def build(root, name):
    """The program of build/ablate-<name> (`with`: every trick), built now."""
    folder = root / "build" / f"ablate-{name}"
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DQUORVANE_TESTS=OFF", "-DQUORVANE_STATIC=ON", "-DQUORVANE_WITHOUT="]
    if name == "static_pie":
        options[2] = "-DQUORVANE_STATIC=OFF"
    elif name != "with":
        options[3] = f"-DQUORVANE_WITHOUT={name}"
    subprocess.run(["cmake", "-S", str(root), "-B", str(folder), "-G", "Ninja"] + options, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(folder), "--target", "quorvane"], check=True, stdout=subprocess.DEVNULL)
    return folder / "quorvane"


def cpu_seconds(pid):
    """User and system CPU time of process `pid` (all its threads) so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Ablation:
    def __init__(self, bench, run):
        """`bench`: run.py's Bench (its settings, folders and load generator);
        `run`: run.py itself, for its measuring helpers."""
        self.bench, self.run = bench, run
        self.rows = []  # (trick tuple, with, without, gain, unit)

    def measure(self, workload, binary):
        b, run = self.bench, self.run
        if workload in ("page1", "api1"):
            path = "/" if workload == "page1" else "/api/users"
            d = self.folders[workload]
            service = harness.start_service(binary, d, run.cpu_list(1))
            try:
                if workload == "api1":
                    client = harness.Client(service.port)
                    client.request("GET", "/api/users")
                    client.close()
                before = cpu_seconds(service.pid)
                rate = b.load(service.url(path), run.other_cpus(1))
                used = cpu_seconds(service.pid) - before
            finally:
                service.stop()
            return used / (rate * b.seconds) * 1e6
        if workload == "idle":
            d = self.folders["idle"]
            server = harness.start_service(binary, d)
            try:
                return run.idle_kib_each(server, b.args.idle_connections)
            finally:
                server.stop()
        if workload == "startup":
            d = self.folders["startup"]
            return run.median([run.startup_once(binary, d) for _ in range(b.args.starts)]) * 1000
        if workload in ("list1m", "health1m"):
            d = self.folders["list1m"]
            file = d / "users.htpasswd"
            path = "/api/users" if workload == "list1m" else "/api/password-file"
            service = harness.start_service(binary, d)
            client = harness.Client(service.port)
            try:
                run.timed_get(client, path)
                times = []
                for _ in range(max(5, b.args.listings // 3)):
                    # Touched, so that a listing scans rather than sends the
                    # kept reply.
                    os.utime(file)
                    times.append(run.timed_get(client, path))
            finally:
                client.close()
                service.stop()
            return run.median(times) * 1000
        if workload == "change1k":
            return self.change_beyond(binary) * 1000
        raise ValueError(workload)

    def change_beyond(self, binary):
        """Seconds an add and a remove through the service take beyond the
        same two htpasswd runs staged by hand (run.staged_htpasswd_run), the
        median over many pairs, which take turns going first."""
        run = self.run
        d = self.folders["change1k"]
        htpasswd = shutil.which("htpasswd")
        staged_file, staged_copy = d / "staged.htpasswd", d / ".staged.htpasswd.copy"
        shutil.copy(d / "users.htpasswd", staged_file)
        body = json.dumps({"username": "benchuser", "password": "bench-password"}).encode()
        service = harness.start_service(binary, d)
        client = harness.Client(service.port)

        def through_service():
            start = time.perf_counter()
            added = client.request("POST", "/api/users", body, "Content-Type: application/json\r\n")[0]
            removed = client.request("DELETE", "/api/users/benchuser")[0]
            if (added, removed) != (201, 200):
                raise RuntimeError(f"add and remove answered {added} and {removed}")
            return time.perf_counter() - start

        def by_hand():
            return (run.staged_htpasswd_run(htpasswd, staged_file, staged_copy, "-i", b"bench-password") +
                    run.staged_htpasswd_run(htpasswd, staged_file, staged_copy, "-D", b""))

        try:
            beyond = []
            for k in range(max(20, self.bench.args.changes)):
                if k % 2:
                    by, th = by_hand(), through_service()
                else:
                    th, by = through_service(), by_hand()
                beyond.append(th - by)
        finally:
            client.close()
            service.stop()
        return run.median(beyond)

    def execute(self, root, names=None):
        b, run = self.bench, self.run
        tricks = [t for t in TRICKS if not names or t[0] in names]
        run.say("building the program with every trick and without each (build/ablate-*)")
        with_binary = build(root, "with")
        binaries = {t[0]: build(root, t[0]) for t in tricks}
        # A user name of 8 to 16 bytes, as most are, for the listings.
        self.folders = {"page1": b.folder("ablate-page", 10), "api1": b.folder("ablate-api", 10000),
                        "idle": b.folder("ablate-idle", 10), "startup": b.folder("ablate-startup", 10),
                        "list1m": b.folder("ablate-list", 1000000, page=False),
                        "change1k": b.folder("ablate-change", 1000, page=False)}
        # The kept reply is kept once the file is over a second old.
        time.sleep(1.2)
        units = {"page1": "µs", "api1": "µs", "idle": "KiB", "startup": "ms", "list1m": "ms", "health1m": "ms", "change1k": "ms"}
        for trick in tricks:
            name, _, _, workload, _ = trick
            run.say(f"ablation: {name} ({WORKLOADS[workload]}), {b.rounds} rounds")
            w, wo = run.rounds_alternating(b.rounds, lambda: self.measure(workload, with_binary),
                                           lambda: self.measure(workload, binaries[name]))
            gain = run.ratio_median(wo, w) - 1
            self.rows.append((trick, run.median(w), run.median(wo), gain, units[workload]))
            run.say(f"  with {run.median(w):.2f} {units[workload]}, without {run.median(wo):.2f}, gain {gain:+.1%}")

    def markdown(self, command, when, commit, previous=""):
        """The section; the rows of tricks this run left out are taken from
        `previous` (the section written before), marked as earlier."""
        lines = [HEADING, "",
                 f"Measured {when} with `{command}` ({commit}); {self.bench.rounds} rounds, each program of a row "
                 "measured once per round, the two taking turns. \"without\" is the same build with that one "
                 "trick switched off (`QUORVANE_WITHOUT=<name>`; the static PIE: `QUORVANE_STATIC=OFF`); the gain "
                 "is the median of the rounds' ratios of without to with, less one. CPU per request is the "
                 "service's user and system time over the requests wrk completed in "
                 f"{self.bench.seconds} s, the service pinned to the first core and wrk to the others.", "",
                 "| trick | name | where | workload | with | without | gain | threshold | kept? |",
                 "|---|---|---|---|---|---|---|---|---|"]
        measured = {row[0][0]: row for row in self.rows}
        earlier = False
        for trick in TRICKS:
            name, what, where, workload, threshold = trick
            if name not in measured:
                old = [line for line in previous.splitlines() if f"| `{name}` |" in line]
                if old:
                    lines.append(old[0].replace(f"| `{name}` |", f"| `{name}` (earlier run) |", 1)
                                 if "(earlier run)" not in old[0] else old[0])
                    earlier = True
                continue
            _, w, wo, gain, unit = measured[name]
            kept = "yes" if gain >= threshold else "**no**"
            lines.append(f"| {what} | `{name}` | {where} | {WORKLOADS[workload]} | {w:.2f} {unit} | {wo:.2f} {unit} "
                         f"| {gain:+.1%} | {threshold:.0%} | {kept} |")
        if earlier:
            lines += ["", "Rows marked \"earlier run\" are kept from the run before, which measured them."]
        lines += ["", "The kept listing (the last listing's reply kept while the file's identity is unchanged) "
                  "is measured by the two `GET /api/users` rows of the table above: the kept reply against a "
                  "scan for each request."]
        return "\n".join(lines) + "\n\n"


def replace_section(text, section):
    """`text` (RESULTS.md) with its ablation section replaced by `section`
    (added before the charts, or at the end, when it has none)."""
    start = text.find(HEADING)
    if start >= 0:
        end = text.find("\n## ", start + len(HEADING))
        end = len(text) if end < 0 else end + 1
        return text[:start] + section + text[end:]
    charts = text.find("## Charts")
    if charts >= 0:
        return text[:charts] + section + "\n" + text[charts:]
    return text.rstrip("\n") + "\n\n" + section


def kept_section(text):
    """The ablation section of `text` (RESULTS.md), or ""."""
    start = text.find(HEADING)
    if start < 0:
        return ""
    end = text.find("\n## ", start + len(HEADING))
    return text[start:] if end < 0 else text[start:end + 1]
