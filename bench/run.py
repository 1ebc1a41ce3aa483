"""Measures the service beside what a user would compare it with, in one run.

Every figure is the median of several rounds; inside each round the service
and its comparison take turns (which one goes first alternates), so drift on
a shared machine hits both alike and the ratios hold. Prints a Markdown
table; a full run also writes bench/RESULTS.md and two PNG charts.
Started by bench/run.sh, which installs the tools and builds the service.
"""

import argparse
import asyncio
import datetime
import json
import os
import platform
import re
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import ablation  # noqa: E402
import harness  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
SECTIONS = ["page", "api", "scaling", "idle", "change", "listing", "startup", "browser", "micro"]
HASH = "$apr1$abcdefgh$0123456789abcdefghijkl"
# The bcrypt cost of demo/config.json, packaging/debian/config.json and the
# Windows zip's config.json.
SHIPPED_BCRYPT_COST = 10


# ---- small helpers -------------------------------------------------------------

def median(values):
    return statistics.median(values)


def say(text):
    print(text, file=sys.stderr, flush=True)


def write_users(path, count):
    """`count` entries named user1 … userN, each with an apr1-shaped hash."""
    with open(path, "w") as out:
        step = 100000
        for first in range(1, count + 1, step):
            last = min(count, first + step - 1)
            out.write("".join(f"user{i}:{HASH}\n" for i in range(first, last + 1)))


def rounds_alternating(rounds, first, second):
    """Runs first() and second() once per round, swapping who goes first each
    round; returns the two lists of results."""
    a, b = [], []
    for r in range(rounds):
        if r % 2 == 0:
            a.append(first())
            b.append(second())
        else:
            b.append(second())
            a.append(first())
    return a, b


def ratio_median(a, b):
    """Median of the per-round ratios a[i] / b[i]."""
    return median([x / y for x, y in zip(a, b) if y])


def fmt_rate(value):
    return f"{value / 1000:.1f}k req/s" if value >= 1000 else f"{value:.0f} req/s"


def fmt_ms(seconds):
    if seconds >= 10:
        return f"{seconds:.1f} s"
    return f"{seconds * 1000:.2f} ms" if seconds < 0.1 else f"{seconds * 1000:.0f} ms"


def fmt_bytes(n):
    for unit, size in (("MB", 1e6), ("kB", 1e3)):
        if n >= size:
            return f"{n / size:.1f} {unit}"
    return f"{n} B"


def cpu_list(count):
    return ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:count])


def other_cpus(count):
    rest = sorted(os.sched_getaffinity(0))[count:]
    return ",".join(str(c) for c in rest) if rest else None


class Row:
    def __init__(self, work, quorvane, comparison="", ratio=None, target="", met=None):
        self.work, self.quorvane, self.comparison = work, quorvane, comparison
        self.ratio, self.target, self.met = ratio, target, met

    def cells(self):
        ratio = "" if self.ratio is None else f"{self.ratio:.2f}"
        met = "" if self.met is None else ("yes" if self.met else "**no**")
        return [self.work, self.quorvane, self.comparison, ratio, self.target, met]


def table(rows):
    lines = ["| work | Quorvane | comparison | ratio | target | met? |", "|---|---|---|---|---|---|"]
    lines += ["| " + " | ".join(row.cells()) + " |" for row in rows]
    return "\n".join(lines)


# ---- load generator ------------------------------------------------------------

def wrk(url, seconds, connections, threads, cpus=None, script=None):
    """(requests per second, failure text or None) of one wrk run on `url`,
    with wrk's Lua `script` if given; failed requests or non-2xx replies are
    reported, not hidden."""
    argv = ["wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s"] + (["-s", str(script)] if script else []) + [url]
    if cpus:
        argv = ["taskset", "-c", cpus] + argv
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    bad = re.search(r"Non-2xx or 3xx responses: \d+|Socket errors: .*", out)
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)), bad and bad.group(0)


# wrk's per-request hook: the password file's first byte written again in
# place (the same byte), which gives the file a new status-change time.
TOUCH_SCRIPT = """
local first
request = function()
  local f = assert(io.open("FILE", "r+b"))
  first = first or f:read(1)
  f:seek("set", 0)
  f:write(first)
  f:close()
  return wrk.request()
end
"""


# ---- the benchmark -------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.binary = Path(args.binary)
        self.cores = len(os.sched_getaffinity(0))
        self.rounds = args.rounds
        self.seconds = args.seconds
        self.connections = args.connections
        self.wrk_threads = max(1, min(8, self.cores // 2))
        self.tmp = Path(tempfile.mkdtemp(prefix="quorvane-bench-"))
        self.rows = []
        self.notes = []
        self.scaling = []   # (cores, quorvane req/s, service threads, nginx req/s)
        self.listing = []   # (entries, file bytes, reply bytes, quorvane s, cat s)
        self.micro = []     # (name, bytes per second, time, time unit), medians
        self.page = []      # bench/page.mjs's figures, one dict per size
        self.load_before = os.getloadavg()

    def folder(self, name, entries=0, page=True):
        d = self.tmp / name
        d.mkdir()
        if page:
            shutil.copy(self.args.page, d / "index.html")
        write_users(d / "users.htpasswd", entries)
        return d

    def load(self, url, cpus=None, script=None):
        rate, failure = wrk(url, self.seconds, self.connections, self.wrk_threads, cpus, script)
        if failure:
            self.notes.append(f"wrk on /{url.split('/', 3)[-1]} ({rate:.0f} req/s): {failure}")
            say(f"  wrk: {failure}")
        return rate

    # GET / and GET /api/users beside nginx, on all cores.
    def page_and_api(self, sections):
        d = self.folder("web", 10000)
        service = harness.start_service(self.binary, d)
        nginx = None
        try:
            threads = harness.thread_count(service.pid)
            client = harness.Client(service.port)
            status, reply = client.request("GET", "/api/users")
            client.close()
            assert status == 200
            with open(d / "users.json", "wb") as out:
                out.write(b"x" * reply)
            nginx = harness.start_nginx(self.tmp / "nginx-web", d, threads)
            page = (d / "index.html").stat().st_size
            if "page" in sections:
                say(f"GET / ({threads} threads beside nginx with {threads} workers)")
                q, n = rounds_alternating(self.rounds, lambda: self.load(service.url("/")),
                                          lambda: self.load(nginx.url("/")))
                r = ratio_median(q, n)
                self.rows.append(Row(f"GET / ({page / 1024:.0f} KiB page), {self.connections} connections",
                                     fmt_rate(median(q)) + f" ({threads} thread{'s' if threads != 1 else ''})",
                                     f"nginx ({threads} workers, sendfile): {fmt_rate(median(n))}",
                                     r, "at least 0.9 × nginx", r >= 0.9))
            if "api" in sections:
                # Served from the kept reply: the file settled (its last change
                # over a second before the scan), listed once to be kept.
                users = d / "users.htpasswd"
                time.sleep(max(0.0, users.stat().st_ctime + 1.2 - time.time()))
                client = harness.Client(service.port)
                client.request("GET", "/api/users")
                client.close()
                say("GET /api/users (10,000 entries, kept reply) beside nginx serving a file of the reply's size")
                q, n = rounds_alternating(self.rounds, lambda: self.load(service.url("/api/users")),
                                          lambda: self.load(nginx.url("/users.json")))
                r = ratio_median(q, n)
                self.rows.append(Row(f"GET /api/users, 10,000 entries ({fmt_bytes(reply)} reply), the file unchanged: "
                                     "the kept reply", fmt_rate(median(q)),
                                     f"nginx, static file of the reply's size: {fmt_rate(median(n))}",
                                     r, "at least 0.75 × nginx", r >= 0.75))
                # Every listing scans: wrk rewrites the file's first byte in
                # place before each request (for nginx too, so both clients
                # pay the same), so its last change is never a second old.
                touch = self.tmp / "touch.lua"
                touch.write_text(TOUCH_SCRIPT.replace("FILE", str(users)))
                say("GET /api/users (10,000 entries, the file touched before each request) beside nginx")
                q, n = rounds_alternating(self.rounds, lambda: self.load(service.url("/api/users"), script=touch),
                                          lambda: self.load(nginx.url("/users.json"), script=touch))
                r = ratio_median(q, n)
                self.rows.append(Row(f"GET /api/users, 10,000 entries ({fmt_bytes(reply)} reply), the file touched "
                                     "before each request: a scan each", fmt_rate(median(q)),
                                     f"nginx, static file of the reply's size: {fmt_rate(median(n))}",
                                     r, "at least 0.3 × nginx", r >= 0.3))
        finally:
            service.stop()
            if nginx:
                nginx.stop()

    # The page's rate on 1, 2, 4 and all cores, nginx with as many workers.
    def scaling_rows(self):
        d = self.folder("scaling", 10)
        counts = sorted({c for c in (1, 2, 4, self.cores) if c <= self.cores})
        for count in counts:
            cpus, load_cpus = cpu_list(count), other_cpus(count)
            say(f"GET / on {count} core(s) ({cpus}), wrk on {load_cpus or 'all cores'}")
            service = harness.start_service(self.binary, d, cpus)
            nginx = harness.start_nginx(self.tmp / f"nginx-{count}", d, count, cpus)
            try:
                threads = harness.thread_count(service.pid)
                q, n = rounds_alternating(self.rounds, lambda: self.load(service.url("/"), load_cpus),
                                          lambda: self.load(nginx.url("/"), load_cpus))
            finally:
                service.stop()
                nginx.stop()
            self.scaling.append((count, median(q), threads, median(n), ratio_median(q, n)))
        base_q, base_n = self.scaling[0][1], self.scaling[0][3]
        for count, q, threads, n, r in self.scaling:
            speed_q, speed_n = q / base_q, n / base_n
            met = None if count == counts[0] else speed_q >= 0.8 * speed_n
            where = f"all {count} cores" if count == self.cores else f"{count} core{'s' if count > 1 else ''} (taskset)"
            self.rows.append(Row(f"GET / on {where}",
                                 f"{fmt_rate(q)}, {speed_q:.1f}× 1 core ({threads} thread{'s' if threads != 1 else ''})",
                                 f"nginx, {count} worker{'s' if count > 1 else ''}: {fmt_rate(n)}, {speed_n:.1f}× 1 core",
                                 r, "grows about linearly (speed-up at least 0.8 × nginx's)", met))

    # Idle keep-alive connections, each after one request: RSS per connection.
    def idle_rows(self):
        count = self.args.idle_connections
        d = self.folder("idle", 10)

        def measure(start):
            server = start()
            try:
                return idle_kib_each(server, count)
            finally:
                server.stop()

        service = harness.start_service(self.binary, d)
        threads = harness.thread_count(service.pid)
        service.stop()
        say(f"{count} idle keep-alive connections")
        q, n = rounds_alternating(self.rounds, lambda: measure(lambda: harness.start_service(self.binary, d)),
                                  lambda: measure(lambda: harness.start_nginx(self.tmp / "nginx-idle", d, threads)))
        self.rows.append(Row(f"idle keep-alive connections ({count:,}, each after one request)",
                             f"{median(q):.1f} KiB of RSS each",
                             f"nginx ({threads} workers): {median(n):.1f} KiB each", ratio_median(q, n),
                             "at most 4 KiB each", median(q) <= 4))

    # Add and remove through the service beside running htpasswd directly,
    # in place as the tool writes it, and on a copy that is then flushed and
    # renamed over the file as the service publishes a change.
    def change_rows(self):
        d = self.folder("change", 1000, page=False)
        direct = d / "direct.htpasswd"
        shutil.copy(d / "users.htpasswd", direct)
        staged_file = d / "staged.htpasswd"
        shutil.copy(d / "users.htpasswd", staged_file)
        staged_copy = d / ".staged.htpasswd.copy"
        htpasswd = shutil.which("htpasswd")
        service = harness.start_service(self.binary, d)
        client = harness.Client(service.port)
        body = json.dumps({"username": "benchuser", "password": "bench-password"}).encode()
        json_head = "Content-Type: application/json\r\n"

        def timed(call, expected):
            start = time.perf_counter()
            status = call()
            elapsed = time.perf_counter() - start
            if status != expected:
                raise RuntimeError(f"expected status {expected}, got {status}")
            return elapsed

        def service_add():
            return timed(lambda: client.request("POST", "/api/users", body, json_head)[0], 201)

        def service_remove():
            return timed(lambda: client.request("DELETE", "/api/users/benchuser")[0], 200)

        # The same round trip without a tool run (a name the pattern refuses):
        # the share of the overhead that is the HTTP exchange itself.
        def service_refusal():
            return timed(lambda: client.request("DELETE", "/api/users/no.such.name")[0], 400)

        def direct_run(argv, stdin_bytes, ):
            elapsed, status = harness.spawn_and_wait(argv, stdin_bytes)
            if status != 0:
                raise RuntimeError(f"{argv} exited with {status}")
            return elapsed

        def staged_run(option, stdin_bytes):
            return staged_htpasswd_run(htpasswd, staged_file, staged_copy, option, stdin_bytes)

        say("add / remove on a 1,000-entry file beside direct htpasswd runs, in place and staged")
        # Per change: the service, htpasswd in place, htpasswd staged.
        results = {"add": ([], [], []), "remove": ([], [], [])}
        refusals = []
        try:
            for _ in range(self.rounds):
                times = {"add": ([], [], []), "remove": ([], [], [])}
                round_refusals = []
                for k in range(self.args.changes):
                    runs = [
                        ("add", [service_add,
                                 lambda: direct_run([htpasswd, "-i", str(direct), "benchuser"], b"bench-password"),
                                 lambda: staged_run("-i", b"bench-password")]),
                        ("remove", [service_remove,
                                    lambda: direct_run([htpasswd, "-D", str(direct), "benchuser"], b""),
                                    lambda: staged_run("-D", b"")]),
                    ]
                    for name, calls in runs:
                        # Each kind of run goes first in turn.
                        for i in range(len(calls)):
                            which = (i + k) % len(calls)
                            times[name][which].append(calls[which]())
                    round_refusals.append(service_refusal())
                for name in times:
                    for which in range(3):
                        results[name][which].append(median(times[name][which]))
                refusals.append(median(round_refusals))
        finally:
            client.close()
            service.stop()
        for name, option in (("add", "-i"), ("remove", "-D")):
            q, n, staged = results[name]
            extra = median([a - b for a, b in zip(q, n)])
            staging = median([a - b for a, b in zip(staged, n)])
            beyond = median([a - b for a, b in zip(q, staged)])
            self.rows.append(Row(f"{name} on a 1,000-entry file", f"{fmt_ms(median(q))} ({extra * 1000:+.2f} ms)",
                                 f"`htpasswd {option}` run directly: {fmt_ms(median(n))}; on a copy, flushed and "
                                 f"renamed: {fmt_ms(median(staged))} ({staging * 1000:+.2f} ms); the service beyond "
                                 f"that: {beyond * 1000:+.2f} ms; a request that runs no tool: "
                                 f"{fmt_ms(median(refusals))}", ratio_median(q, n),
                                 "at most +0.2 ms beyond the staged run", beyond <= 0.0002))

    # An add with the hash the shipped configurations choose, beside an md5
    # add through the service and the same htpasswd run directly.
    def bcrypt_add_rows(self):
        cost = SHIPPED_BCRYPT_COST
        d = self.folder("bcrypt-add", 1000, page=False)
        direct = d / "direct.htpasswd"
        shutil.copy(d / "users.htpasswd", direct)
        htpasswd = shutil.which("htpasswd")
        md5 = d / "md5"
        md5.mkdir()
        shutil.copy(d / "users.htpasswd", md5 / "users.htpasswd")
        services = {"bcrypt": harness.start_service(self.binary, d, settings=f',"passwordHash":"bcrypt","hashCost":{cost}'),
                    "md5": harness.start_service(self.binary, md5)}
        clients = {name: harness.Client(service.port) for name, service in services.items()}
        body = json.dumps({"username": "benchuser", "password": "bench-password"}).encode()
        json_head = "Content-Type: application/json\r\n"

        def add(name):
            start = time.perf_counter()
            status = clients[name].request("POST", "/api/users", body, json_head)[0]
            if status != 201:
                raise RuntimeError(f"expected status 201, got {status}")
            return time.perf_counter() - start

        def direct_add():
            elapsed, status = harness.spawn_and_wait([htpasswd, "-i", "-B", "-C", str(cost), str(direct), "benchuser"],
                                                     b"bench-password")
            if status != 0:
                raise RuntimeError(f"htpasswd -B exited with {status}")
            return elapsed

        say(f"add with bcrypt cost {cost} on a 1,000-entry file beside md5 and a direct htpasswd -B run")
        results = {"bcrypt": [], "md5": [], "direct": []}
        try:
            for _ in range(self.rounds):
                times = {"bcrypt": [], "md5": [], "direct": []}
                calls = [("bcrypt", lambda: add("bcrypt")), ("md5", lambda: add("md5")), ("direct", direct_add)]
                for k in range(self.args.changes):
                    for i in range(len(calls)):
                        name, call = calls[(i + k) % len(calls)]
                        times[name].append(call())
                for name in times:
                    results[name].append(median(times[name]))
        finally:
            for client in clients.values():
                client.close()
            for service in services.values():
                service.stop()
        b, m, n = (median(results[name]) for name in ("bcrypt", "md5", "direct"))
        self.rows.append(Row(f"add on a 1,000-entry file, `\"passwordHash\": \"bcrypt\"`, `\"hashCost\": {cost}` "
                             "(the shipped configurations)", fmt_ms(b),
                             f"the same add with md5 (no passwordHash): {fmt_ms(m)}; `htpasswd -B -C {cost}` run "
                             f"directly: {fmt_ms(n)}", ratio_median(results["bcrypt"], results["md5"]),
                             "under 100 ms", b < 0.1))

    # One listing against cat of the same file, 1k to 1M entries.
    def listing_rows(self):
        sizes = [1000, 10000, 100000, 1000000]
        cat = shutil.which("cat")
        health = ([], [])
        for entries in sizes:
            d = self.folder(f"list-{entries}", entries, page=False)
            file = d / "users.htpasswd"
            reps = self.args.listings if entries < 1000000 else max(3, self.args.listings // 10)
            say(f"listing of {entries:,} entries ({reps} per round) beside cat")
            service = harness.start_service(self.binary, d)
            client = harness.Client(service.port)
            peaks = []

            # Each listing scans the file, as the first listing of a file
            # does: the file is touched (untimed) just before, so no reply
            # is ever kept for it.
            def listing():
                os.utime(file)
                return timed_get(client, "/api/users")

            def listings():
                return median([listing() for _ in range(reps)])

            def cats():
                return median([harness.spawn_and_wait([cat, str(file)])[0] for _ in range(reps)])

            def healths():
                return median([timed_get(client, "/api/password-file") for _ in range(reps)])

            nginx = None
            try:
                reply = client.request("GET", "/api/users")[1]
                harness.spawn_and_wait([cat, str(file)])
                # What receiving the reply's bytes costs this client by itself.
                with open(d / "reply.json", "wb") as out:
                    out.write(b"x" * reply)
                nginx = harness.start_nginx(self.tmp / f"nginx-list-{entries}", d, 1)
                static = harness.Client(nginx.port)

                def transfers():
                    return median([timed_get(static, "/reply.json") for _ in range(reps)])

                steps = [listings, cats, transfers]
                if entries == sizes[-1]:
                    steps.append(healths)
                q, n, t, h = [], [], [], []
                for r in range(self.rounds):
                    # Each round starts with the next of the steps.
                    for k in range(len(steps)):
                        step = steps[(r + k) % len(steps)]
                        (q if step is listings else n if step is cats else t if step is transfers else h).append(step())
                    if entries == sizes[-1]:
                        # What the health row compares, round by round.
                        health = (list(h), list(q))
                        harness.reset_peak(service.pid)
                        before = harness.status_kib(service.pid, "VmRSS")
                        listing()
                        peaks.append((harness.status_kib(service.pid, "VmHWM") - before) * 1024 / reply)
                static.close()
            finally:
                client.close()
                service.stop()
                if nginx:
                    nginx.stop()
            self.listing.append((entries, file.stat().st_size, reply, median(q), median(n), ratio_median(q, n),
                                 median(t)))
            floor = ratio_median(q, t)
        entries, size, reply, q, n, _, t = self.listing[-1]
        # Judged against the client floor, the same client receiving the
        # reply's bytes from nginx: cat's time moves too much between machines
        # to judge by, and is shown beside it.
        self.rows.append(Row(f"one listing of a {entries:,}-entry file ({fmt_bytes(size)} file, {fmt_bytes(reply)} reply)",
                             fmt_ms(q), f"the reply's bytes from nginx (the client floor): {fmt_ms(t)}; "
                             f"`cat FILE >/dev/null`: {fmt_ms(n)}", floor, "at most 4.5 × the client floor",
                             floor <= 4.5))
        healths_ms, listings_ms = health
        ratio = ratio_median(healths_ms, listings_ms)
        self.rows.append(Row(f"the health view (`GET /api/password-file`) of that {entries:,}-entry file",
                             fmt_ms(median(healths_ms)), f"the listing, in the same rounds: {fmt_ms(median(listings_ms))}",
                             ratio, "at most 2 × the listing", ratio <= 2))
        peak = median(peaks)
        self.rows.append(Row("peak RSS growth during that listing", f"{peak:.2f} × the reply", "", None,
                             "at most 1.5 × the reply", peak <= 1.5))

    # exec to the first 200 on GET /, beside spawn and exit of `true`.
    def startup_rows(self):
        d = self.folder("startup", 10)
        true = shutil.which("true")
        say("start-up: exec to the first 200 on GET / beside spawn and exit of true")

        def starts():
            return median([startup_once(self.binary, d) for _ in range(self.args.starts)])

        def trues():
            return median([harness.spawn_and_wait([true])[0] for _ in range(self.args.starts)])

        q, n = rounds_alternating(self.rounds, starts, trues)
        extra = median([a - b for a, b in zip(q, n)])
        self.rows.append(Row("start-up: exec to the first 200 on GET /",
                             f"{fmt_ms(median(q))} ({extra * 1000:+.2f} ms over `true`)",
                             f"spawn and exit of `true`: {fmt_ms(median(n))}", ratio_median(q, n),
                             "at most 2.5 ms", median(q) <= 0.0025))

    # The page in Chromium with 10,000 to 100,000 users, measured by bench/page.mjs.
    def browser_rows(self):
        script = BENCH / "page.mjs"
        if not script.exists():
            self.notes.append("The page in Chromium: skipped, bench/page.mjs is not there.")
            return
        tests = ROOT / "tests" / "page"
        if not (tests / "node_modules").exists():
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=tests, check=True, stdout=subprocess.DEVNULL)
        sizes = "10000,100000" if self.args.quick else "10000,50000,100000"
        say(f"the page in Chromium with {sizes} users")
        try:
            out = subprocess.run(["node", str(script), "--sizes", sizes, "--rounds", str(self.rounds),
                                  "--page", str(self.args.page), "--binary", str(self.binary)],
                                 cwd=ROOT, capture_output=True, text=True, timeout=self.args.page_timeout)
        except subprocess.TimeoutExpired:
            self.notes.append(f"The page in Chromium: bench/page.mjs gave no figures within {self.args.page_timeout} s.")
            return
        if out.returncode != 0:
            self.notes.append("The page in Chromium: bench/page.mjs failed: "
                              + " ".join(out.stderr.strip().splitlines()[-3:])[-600:])
            return
        for line in out.stdout.splitlines():
            if line.startswith("{"):
                self.page.append(json.loads(line))
        if not self.page:
            return
        big = max(self.page, key=lambda r: r["users"])
        floor = big["keystroke_floor_ms"]
        where = f"the admin page in Chromium with {big['users']:,} users"
        def shown(key):
            cpu = big.get(key.replace("_ms", "_cpu_ms"))
            return fmt_ms(big[key] / 1000) + ("" if cpu is None else f" (main-thread CPU {fmt_ms(cpu / 1000)})")

        self.rows.append(Row(f"{where}: list shown after the listing's arrival", shown("list_shown_ms"),
                             "", None, "within 500 ms", big["list_shown_ms"] <= 500))
        for key, what in (("keystroke_ms", "slowest filter keystroke"), ("clear_ms", "clearing the filter")):
            self.rows.append(Row(f"{where}: {what}", shown(key),
                                 f"a keystroke on an empty page: {shown('keystroke_floor_ms')}", big[key] / floor if floor else None,
                                 "within 50 ms", big[key] <= 50))

    # Google Benchmark microbenchmarks (bench/micro/run.sh builds and runs them):
    # bytes per second of the listing's scanner and JSON writer.
    def micro_rows(self):
        script = BENCH / "micro" / "run.sh"
        if not script.exists():
            self.notes.append("Microbenchmarks: skipped, bench/micro/run.sh is not there.")
            return
        say("microbenchmarks (bench/micro/run.sh)")
        out = subprocess.run(["bash", str(script), "--benchmark_format=json",
                              f"--benchmark_min_time={0.05 if self.args.quick else 0.3}",
                              f"--benchmark_repetitions={self.rounds}", "--benchmark_report_aggregates_only=true"],
                             capture_output=True, text=True)
        if out.returncode != 0:
            self.notes.append("Microbenchmarks: bench/micro/run.sh failed: "
                              + " ".join(out.stderr.strip().splitlines()[-3:])[-600:])
            return
        for bench in json.loads(out.stdout)["benchmarks"]:
            if bench.get("aggregate_name") == "median" and "bytes_per_second" in bench:
                self.micro.append((bench["run_name"], bench["bytes_per_second"], bench["real_time"],
                                   bench.get("time_unit", "ns")))
        for name, rate, took, unit in self.micro:
            seconds = took * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]
            each = f"{seconds * 1e9:.0f} ns" if seconds < 1e-6 else \
                f"{seconds * 1e6:.1f} µs" if seconds < 1e-3 else fmt_ms(seconds)
            self.rows.append(Row(f"microbenchmark `{name}`", f"{rate / 1e9:.2f} GB/s ({each} each)",
                                 "", None, "", None))

    def run(self, sections):
        try:
            if "page" in sections or "api" in sections:
                self.page_and_api(sections)
            if "scaling" in sections:
                self.scaling_rows()
            if "idle" in sections:
                self.idle_rows()
            if "change" in sections:
                self.change_rows()
                self.bcrypt_add_rows()
            if "listing" in sections:
                self.listing_rows()
            if "startup" in sections:
                self.startup_rows()
            if "browser" in sections:
                self.browser_rows()
            if "micro" in sections:
                self.micro_rows()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)


def staged_htpasswd_run(htpasswd, file, copy, option, stdin_bytes):
    """Seconds of what a staged change takes without the service: `file`
    copied to `copy` (beside it), `htpasswd option copy benchuser` run on the
    copy, the copy flushed and renamed over the file, the folder flushed."""
    start = time.perf_counter()
    shutil.copy2(file, copy)
    elapsed, status = harness.spawn_and_wait([htpasswd, option, str(copy), "benchuser"], stdin_bytes)
    if status != 0:
        raise RuntimeError(f"htpasswd {option} exited with {status}")
    fd = os.open(copy, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
    os.rename(copy, file)
    fd = os.open(Path(file).parent, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)
    return time.perf_counter() - start


def timed_get(client, path):
    """Seconds from sending GET `path` to the reply's last byte."""
    start = time.perf_counter()
    status, _ = client.request("GET", path)
    elapsed = time.perf_counter() - start
    if status != 200:
        raise RuntimeError(f"GET {path} answered {status}")
    return elapsed


async def hold_idle(server, count, at_once=200):
    """Opens `count` connections, each after one GET / read to its end, and
    returns the server's RSS in KiB while all of them are open and idle."""
    request = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n".encode()
    gate = asyncio.Semaphore(at_once)

    async def one():
        async with gate:
            reader, writer = await asyncio.open_connection("127.0.0.1", server.port)
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
            length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
            await reader.readexactly(length)
            if not head.startswith(b"HTTP/1.1 200"):
                raise RuntimeError(f"idle connection's request answered {head[:40]!r}")
            return writer

    writers = await asyncio.gather(*(one() for _ in range(count)))
    await asyncio.sleep(1.0)
    rss = server.rss_kib()
    for writer in writers:
        writer.transport.abort()
    await asyncio.sleep(0)
    return rss


def idle_kib_each(server, count):
    """The RSS in KiB that each of `count` idle keep-alive connections adds
    to `server`, measured from after one GET / of its own (so the page is
    loaded and the first reply's buffers are made) to while hold_idle holds
    them all open."""
    client = harness.Client(server.port)
    client.request("GET", "/")
    client.close()
    time.sleep(0.3)
    before = server.rss_kib()
    after = asyncio.run(hold_idle(server, count))
    return (after - before) / count


def startup_once(binary, folder):
    """Seconds from the service's exec to the end of its first 200 reply to
    GET /. The client tries a fresh connection until one is accepted and then
    reads one whole reply. Between refused attempts it yields its processor:
    the service starts on the processor that spawned it, and a client polling
    there without yielding took half of that processor for the whole start
    (the service then reached main() after 5.3 ms instead of 1.5 ms)."""
    for _ in range(5):
        port = harness.free_port()
        (folder / "config.json").write_text(f'{{"htpasswdPath":"users.htpasswd","port":{port}}}\n')
        log = os.open(folder / "service.log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        null = os.open(os.devnull, os.O_RDONLY)
        here = os.getcwd()
        os.chdir(folder)
        try:
            start = time.perf_counter()
            pid = os.posix_spawn(str(binary), [str(binary)], os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, log, 2)])
        finally:
            os.chdir(here)
            os.close(log)
            os.close(null)
        try:
            elapsed = None
            while elapsed is None:
                if os.waitpid(pid, os.WNOHANG)[0] == pid:
                    pid = None
                    break
                with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
                    if sock.connect_ex(("127.0.0.1", port)) != 0:
                        os.sched_yield()
                        continue
                    if page_status(sock, port) == 200:
                        elapsed = time.perf_counter() - start
            # The 200 counts only when it came from the process just started.
            if pid and harness.listens_on(pid, port):
                return elapsed
        finally:
            if pid:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
    raise RuntimeError("the service did not start on any of five ports")


def page_status(sock, port):
    """The status of one GET / on the connected sock, once the whole reply
    (framed by Content-Length, as the page's replies are) has arrived."""
    sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    data = b""
    while (end := data.find(b"\r\n\r\n")) < 0:
        got = sock.recv(65536)
        if not got:
            raise ConnectionError("connection closed inside a reply's head")
        data += got
    head = data[:end]
    match = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    left = (int(match.group(1)) if match else 0) - (len(data) - end - 4)
    while left > 0:
        got = sock.recv(min(left, 65536))
        if not got:
            raise ConnectionError("connection closed inside a reply's body")
        left -= len(got)
    return int(head.split(b" ", 2)[1])


# ---- results -------------------------------------------------------------------

def version(command):
    try:
        out = subprocess.run(command, capture_output=True, text=True)
        return (out.stdout + out.stderr).strip().splitlines()[0]
    except (OSError, IndexError):
        return "not installed"


def package_version(name):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True)
    return out.stdout.strip() or "not installed"


def versions():
    commit = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=commit %h of %ci"], capture_output=True,
                            text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no", "--",
                            ".", ":!bench/RESULTS.md", ":!bench/*.png"],
                           capture_output=True, text=True).stdout.strip()
    return [
        ("Quorvane", commit + (" (with uncommitted changes)" if dirty else "")),
        ("nginx", f"{version(['nginx', '-v'])} (nginx-light {package_version('nginx-light')})"),
        ("htpasswd", f"apache2-utils {package_version('apache2-utils')}"),
        ("wrk", f"wrk {package_version('wrk')}"),
        ("Chromium", f"chromium {package_version('chromium')}"),
        ("compiler", version(["g++", "--version"])),
    ]


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor()


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def charts(bench):
    made = []
    if bench.scaling:
        data = "\n".join(f"{c} {q:.0f} {n:.0f}" for c, q, _, n, _ in bench.scaling)
        gnuplot(f"""set terminal pngcairo size 800,500 font ",11"
set output "{BENCH / 'scaling.png'}"
set title "GET / (the page): requests per second against cores (taskset)"
set xlabel "cores"
set ylabel "requests/s"
set key top left
set grid
set yrange [0:*]
set xtics ({", ".join(str(c[0]) for c in bench.scaling)})
$d << EOD
{data}
EOD
plot $d using 1:2 with linespoints lw 2 pt 7 title "Quorvane", \\
     $d using 1:3 with linespoints lw 2 pt 5 title "nginx (as many workers as cores)"
""")
        made.append(("The page's rate against cores", "scaling.png"))
    if bench.listing:
        data = "\n".join(f"{e} {q * 1000:.4f} {n * 1000:.4f} {t * 1000:.4f}" for e, _, _, q, n, _, t in bench.listing)
        gnuplot(f"""set terminal pngcairo size 800,500 font ",11"
set output "{BENCH / 'listing.png'}"
set title "One listing (GET /api/users) against the file's size"
set xlabel "entries in the file"
set ylabel "milliseconds"
set logscale xy
set xrange [500:2000000]
set xtics ("1k" 1000, "10k" 10000, "100k" 100000, "1M" 1000000)
set key top left
set grid
$d << EOD
{data}
EOD
plot $d using 1:2 with linespoints lw 2 pt 7 title "Quorvane, whole reply received", \\
     $d using 1:3 with linespoints lw 2 pt 5 title "cat FILE >/dev/null", \\
     $d using 1:4 with linespoints lw 1 pt 4 dt 2 title "the reply's bytes from nginx (transfer alone)"
""")
        made.append(("Listing time against the file's size", "listing.png"))
    return made


def results_markdown(bench, command, made):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    lines = ["# Benchmark results", "",
             f"Measured {now} on {bench.cores} cores ({cpu_model()}), Linux {platform.release()}, "
             f"with `{command}`. The machine was shared with other work (load average "
             f"{bench.load_before[0]:.1f} at the start, {os.getloadavg()[0]:.1f} at the end), so absolute figures "
             f"drift between runs; the ratios come from rounds in which the service and its comparison took turns.",
             "",
             "| | version |", "|---|---|"]
    lines += [f"| {name} | {text} |" for name, text in versions()]
    lines += ["", table(bench.rows), ""]
    lines += [f"Each figure is the median of {bench.rounds} rounds; a ratio is the median of the rounds' ratios. "
              f"wrk ran {bench.seconds} s per figure with {bench.connections} connections and "
              f"{bench.wrk_threads} threads; in the scaling rows the service and nginx were pinned to the first "
              "cores and wrk to the others. Times of adds, removes, listings and start-ups are measured by "
              "bench/run.py over one keep-alive connection; the direct `htpasswd`, `cat` and `true` runs are "
              "posix_spawn and wait from the same program.", ""]
    if bench.scaling:
        lines += ["## The page against cores", "", "| cores | Quorvane | service threads | nginx | ratio |",
                  "|---|---|---|---|---|"]
        lines += [f"| {c} | {fmt_rate(q)} | {t} | {fmt_rate(n)} | {r:.2f} |" for c, q, t, n, r in bench.scaling]
        lines.append("")
    if bench.listing:
        lines += ["## Listing against the file's size", "",
                  "The last column is the same client receiving a file of the reply's size from nginx: what "
                  "moving the reply's bytes costs by itself.", "",
                  "| entries | file | reply | Quorvane | cat | ratio | reply's bytes from nginx |",
                  "|---|---|---|---|---|---|---|"]
        lines += [f"| {e:,} | {fmt_bytes(s)} | {fmt_bytes(b)} | {fmt_ms(q)} | {fmt_ms(n)} | {r:.2f} | {fmt_ms(t)} |"
                  for e, s, b, q, n, r, t in bench.listing]
        lines.append("")
    if bench.page:
        lines += ["## The page in Chromium", "", "Measured by bench/page.mjs: the list's first painted rows after the "
                  "listing's response ended; the slowest keystroke while typing a filter and the slower of two ways "
                  "of clearing it, each from the key's event until the frame that shows it is presented (Chromium's "
                  "EventLatency: main thread, raster and compositing); the same typing on an empty page.", "",
                  "The figures in brackets are the page's main-thread CPU time for the same steps (the list's "
                  "through the refresh button), which a busy machine stretches far less.", "",
                  "| users | list shown | filter keystroke | clearing the filter | keystroke on an empty page |",
                  "|---|---|---|---|---|"]

        def cell(p, key):
            cpu = p.get(key.replace("_ms", "_cpu_ms"))
            return f"{p[key]:.1f} ms" + ("" if cpu is None else f" ({cpu:.1f} ms)")

        lines += [f"| {p['users']:,} | {cell(p, 'list_shown_ms')} | {cell(p, 'keystroke_ms')} | "
                  f"{cell(p, 'clear_ms')} | {cell(p, 'keystroke_floor_ms')} |" for p in bench.page]
        lines.append("")
    if made:
        lines += ["## Charts", ""] + [f"![{title}]({file})" for title, file in made] + [""]
    if bench.notes:
        lines += ["## Notes", ""] + [f"- {note}" for note in bench.notes] + [""]
    text = "\n".join(lines)
    # The tricks' rows are rewritten only by a run with --ablate.
    old = BENCH / "RESULTS.md"
    kept = ablation.kept_section(old.read_text()) if old.exists() else ""
    return ablation.replace_section(text, kept) if kept else text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="short runs for development; writes no results file")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help=f"comma-separated sections (default all): {','.join(SECTIONS)}")
    parser.add_argument("--rounds", type=int, help="rounds per figure (3; with --ablate 7)")
    parser.add_argument("--ablate", action="store_true", help="instead of the sections: build the program with "
                        "every speed trick and without each (build/ablate-*) and measure each trick against its "
                        "build without it; a run of every trick rewrites that section of bench/RESULTS.md")
    parser.add_argument("--tricks", default="", help="with --ablate: comma-separated tricks (default all): "
                        + ",".join(t[0] for t in ablation.TRICKS))
    parser.add_argument("--seconds", type=int, help="wrk seconds per figure (5; quick 1)")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--binary", default=str(ROOT / "build" / "release" / "quorvane"))
    parser.add_argument("--page", default=str(ROOT / "demo" / "index.html"))
    parser.add_argument("--write", action="store_true", help="write bench/RESULTS.md and the charts "
                        "even for a partial or quick run")
    args = parser.parse_args()
    args.seconds = args.seconds or (1 if args.quick else 5)
    args.idle_connections = 2000 if args.quick else 10000
    args.changes = 10 if args.quick else 100
    args.listings = 5 if args.quick else 30
    args.starts = 5 if args.quick else 20
    args.page_timeout = 120 if args.quick else 300
    sections = [s for s in args.only.split(",") if s]
    unknown = set(sections) - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")
    args.rounds = args.rounds or (7 if args.ablate else 3)
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")

    # Thousands of idle connections need as many descriptors here.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    bench = Bench(args)
    if args.ablate:
        tricks = [t for t in args.tricks.split(",") if t]
        unknown = set(tricks) - {t[0] for t in ablation.TRICKS}
        if unknown:
            parser.error(f"unknown tricks: {', '.join(sorted(unknown))}")
        study = ablation.Ablation(bench, sys.modules[__name__])
        try:
            study.execute(ROOT, tricks)
        finally:
            shutil.rmtree(bench.tmp, ignore_errors=True)
        command = "bash bench/run.sh " + " ".join(sys.argv[1:])
        when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        results = BENCH / "RESULTS.md"
        previous = ablation.kept_section(results.read_text()) if tricks and results.exists() else ""
        section = study.markdown(command, when, dict(versions())["Quorvane"] +
                                 f", load average {bench.load_before[0]:.1f} at the start, "
                                 f"{os.getloadavg()[0]:.1f} at the end", previous)
        print(section)
        if args.write or (not args.quick and not tricks):
            results.write_text(ablation.replace_section(results.read_text() if results.exists() else "", section))
            say(f"wrote the tricks' rows into {results}")
        return
    bench.run(sections)
    print(table(bench.rows))
    for note in bench.notes:
        print(f"\n{note}")
    if args.write or (not args.quick and len(sections) == len(SECTIONS)):
        made = charts(bench)
        command = "bash bench/run.sh" + ("" if len(sys.argv) == 1 else " " + " ".join(sys.argv[1:]))
        (BENCH / "RESULTS.md").write_text(results_markdown(bench, command, made))
        say(f"wrote {BENCH / 'RESULTS.md'}" + "".join(f" and {BENCH / f}" for _, f in made))


if __name__ == "__main__":
    main()
