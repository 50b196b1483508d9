#!/usr/bin/env python3
"""A long run of the supervisor under a crowd of misbehaving programs.

Started by scripts/soak.sh; see there for the arguments. Writes into the
report folder: samples.tsv (one line every 10 s), report.md (the table and
the verdict), soak.png (the plot) and the run's work folder. Exits 1 when a
rule is broken: descriptors or threads grew, memory grew by more than 10 %
after the first 10 minutes, a status file was invalid, a notification was
repeated, or a line of a program's output is missing from its files.
"""
import gzip, http.server, urllib.parse, json, os, random, re, shutil, signal, subprocess, sys, threading, time

MINUTES = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
REPORT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/soak-report")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
WINE = os.environ.get("NORV_SOAK_WINE") == "1"
COUNT = int(os.environ.get("NORV_SOAK_SERVICES", "40" if WINE else "200"))
CLOCK_STEP = int(os.environ.get("NORV_SOAK_CLOCK_STEP", "0"))  # seconds the clock jumps back and forth
SAMPLE_S, RELOAD_S, COMMAND_S = 10, 10, 5
WORK = os.path.join(REPORT, "work")
BIN = os.path.join(ROOT, "build-win/bin" if WINE else "build/bin")
EXE_NAME = "norvsvc.exe" if WINE else "norvsvc"
SOAK_CHILD = os.path.join(BIN, "norvsoak.exe" if WINE else "norvsoak")
problems = []


def problem(text):
    print("PROBLEM:", text, flush=True)
    problems.append(text)


# ---- notifications arrive here (URL targets) and in a text file -------------
http_seen = []


class Recorder(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        http_seen.append(self.path)
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def start_recorder():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# ---- the work folder: the executable's copy, settings, definitions ------------
def native_path(p):
    return ("Z:" + p.replace("/", "\\")) if WINE else p


def program(cmd):
    return native_path(SOAK_CHILD) + " " + cmd


KINDS = ["flood", "crash", "later", "stubborn", "hang", "notify"]


def definition(name, kind, level, port, variant=0):
    notify = "http://127.0.0.1:%d/n?name=%%Name%%&what=%%what%%&msg=%%urimsg%%,%s" % (
        port, native_path(os.path.join(WORK, "notify.txt")))
    d = {"Name": name, "Level": level, "Description": "soak %s %d" % (kind, variant)}
    if kind == "flood":
        life = 300000 if variant % 2 else 0
        d.update(Run=program("flood 400 %d" % life), RedirectLogFile=native_path(os.path.join(WORK, "out", name + ".log")),
                 RedirectLogRotateFiles=40, RedirectLogRotateBytes=131072, StartOptions=["RedirectLogRotateCompress"],
                 RetryStableSec=5)
    elif kind == "crash":
        d.update(Run=program("crash 1"), Notify=notify)
    elif kind == "later":
        d.update(Run=program("later 120000"), RetryStableSec=30, Notify=notify)
    elif kind == "stubborn":
        d.update(Run=program("stubborn"), StopRunAbortTimeoutSec=2)
    elif kind == "hang":
        d.update(Run=program("calm"), Watch=["wait:" + program("hang 600000")], WatchDelaySec=20, WatchTimeoutSec=5,
                 WatchCountRestart=2, Notify=notify)
    else:
        d.update(Run=program("later 60000"), RetryStableSec=10, Notify=notify)
    return d


def write_json(path, obj):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(obj, f, indent=1)
    os.replace(tmp, path)


def prepare(port):
    shutil.rmtree(REPORT, ignore_errors=True)
    for sub in ("bin", "services", "out", "state"):
        os.makedirs(os.path.join(WORK, sub))
    exe = os.path.join(WORK, "bin", EXE_NAME)
    shutil.copy2(os.path.join(BIN, EXE_NAME), exe)
    # The work folder is the executable's name, with ".d" where that name has no extension.
    settings_dir = os.path.join(WORK, "bin", "norvsvc" if WINE else "norvsvc.d", "services")
    os.makedirs(settings_dir)
    write_json(os.path.join(settings_dir, "norvsvc.settings"), {
        "Folder": native_path(os.path.join(WORK, "services")) + ("\\" if WINE else "/"),
        "ServiceName": "norvsoak", "StateFile": native_path(os.path.join(WORK, "state", "soak.state")),
        "Log": ["Error", "Warning", "Info"], "NotifyTimeoutMS": 2000})
    names = []
    for i in range(COUNT):
        kind = KINDS[i % len(KINDS)]
        name = "soak-%03d-%s" % (i, kind)
        write_json(os.path.join(WORK, "services", name + ".service"), definition(name, kind, 10 + 10 * (i % 5), port, i))
        names.append(name)
    return exe, names


# ---- the supervisor's process and what it costs -------------------------------
slowest = {}  # verb -> the longest it took to answer, in seconds


def run_verb(exe, *args):
    cmd = (["wine", exe] if WINE else [exe]) + list(args)
    began = time.monotonic()
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=180, errors="replace")
    except subprocess.TimeoutExpired:
        problem("%s did not answer within 180 s" % " ".join(args))
        return None
    finally:
        slowest[args[0]] = max(slowest.get(args[0], 0.0), time.monotonic() - began)


def supervisor_pid(proc):
    if not WINE:
        return proc.pid
    out = subprocess.run(["pgrep", "-f", "norvsvc.exe /console"], capture_output=True, text=True).stdout.split()
    return int(out[0]) if out else None


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    threads = int(re.search(r"Threads:\s+(\d+)", status).group(1))
    rss_kib = int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu_s = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return fds, threads, rss_kib, cpu_s


METRIC_LINE = re.compile(r'^[a-zA-Z_:][a-zA-Z0-9_:]*(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? -?[0-9.eE+]+$')


def status_files_valid():
    base = os.path.join(WORK, "state", "soak.state")
    try:
        with open(base + ".json", encoding="utf-8") as f:
            status = json.load(f)
        if not isinstance(status, dict):
            return "JSON status is not an object"
        with open(base + ".prom", encoding="utf-8") as f:
            for line in f.read().splitlines():
                if not line.startswith("# ") and not METRIC_LINE.match(line):
                    return "bad metrics line: " + line[:120]
        with open(base + ".html", encoding="utf-8") as f:
            html = f.read()
        if not html.lstrip().startswith("<") or html.count("<") != html.count(">"):
            return "HTML page is not well formed"
    except FileNotFoundError as e:
        return "missing status file %s" % e.filename
    except (ValueError, UnicodeDecodeError) as e:
        return "invalid status file: %s" % e
    return ""


# ---- what the run does while it lasts -----------------------------------------
class Driver:
    def __init__(self, exe, names, port):
        self.exe, self.base, self.port = exe, names, port
        self.extra, self.halted, self.counter = [], set(), 0
        self.rng = random.Random(4242)

    def run(self, stop, end):
        """Reloads every RELOAD_S and sends a command every COMMAND_S, on a thread of its own so that
        a slow answer never delays a sample."""
        next_reload = time.monotonic() + RELOAD_S
        next_command = time.monotonic() + COMMAND_S
        while not stop.is_set() and time.monotonic() < end:
            now = time.monotonic()
            if now >= next_reload:
                next_reload = max(next_reload + RELOAD_S, now)
                self.reload()
            elif now >= next_command:
                next_command = max(next_command + COMMAND_S, now)
                self.command()
            else:
                stop.wait(min(next_reload, next_command) - now)

    def reload(self):
        folder = os.path.join(WORK, "services")
        for _ in range(2):  # add
            self.counter += 1
            name = "soak-x%04d-%s" % (self.counter, KINDS[self.counter % len(KINDS)])
            write_json(os.path.join(folder, name + ".service"),
                       definition(name, KINDS[self.counter % len(KINDS)], 60, self.port, self.counter))
            self.extra.append(name)
        for name in self.rng.sample(self.extra, min(2, len(self.extra))):  # change
            kind = name.rsplit("-", 1)[1]
            write_json(os.path.join(folder, name + ".service"),
                       definition(name, kind, 60, self.port, self.rng.randrange(1000)))
        while len(self.extra) > 10:  # remove
            name = self.extra.pop(0)
            self.halted.discard(name)
            os.remove(os.path.join(folder, name + ".service"))
        r = run_verb(self.exe, "/reload")
        if r is not None and r.returncode != 0:
            problem("reload failed: " + (r.stdout + r.stderr).strip()[:300])

    def command(self):
        if self.halted and self.rng.random() < 0.4:
            name = self.rng.choice(sorted(self.halted))
            verb = "/launch"
            self.halted.discard(name)
        else:
            name = self.rng.choice(self.base)
            verb = self.rng.choice(["/restart", "/halt"])
            if verb == "/halt":
                self.halted.add(name)
        r = run_verb(self.exe, verb, name)
        if r is not None and r.returncode != 0 and "already" not in r.stdout:
            print("note: %s %s -> %d %s" % (verb, name, r.returncode, r.stdout.strip()[:200]), flush=True)


def clock_stepper(stop):
    """Moves the supervisor's wall clock by CLOCK_STEP seconds back and forth every 5 minutes."""
    path = os.path.join(WORK, "faketime")
    forward = True
    while not stop.wait(300):
        with open(path, "w") as f:
            f.write(("+%ds" % CLOCK_STEP) if forward else "+0s")
        forward = not forward


# ---- checks after the run -------------------------------------------------------
def series_files(log):
    files = []
    n = 1
    while True:
        for cand in (log + ".%d" % n, log + ".%d.gz" % n):
            if os.path.exists(cand):
                files.append(cand)
                break
        else:
            break
        n += 1
    return list(reversed(files)) + ([log] if os.path.exists(log) else [])


def check_output(name):
    data = b""
    for path in series_files(os.path.join(WORK, "out", name + ".log")):
        with (gzip.open(path, "rb") if path.endswith(".gz") else open(path, "rb")) as f:
            data += f.read()
    last, lines, first_pid = {}, 0, None
    for raw in data.split(b"\n"):
        parts = raw.split(b" ")
        if len(parts) < 3 or not parts[0].isdigit() or not parts[1].isdigit():
            continue  # a line cut where a killed program stopped writing
        pid, n = parts[0], int(parts[1])
        lines += 1
        if pid not in last:
            # Only the oldest kept file may begin in the middle of a program's lines.
            if n != 1 and first_pid is not None:
                problem("%s: process %s starts at line %d" % (name, pid.decode(), n))
            last[pid] = n
        elif n != last[pid] + 1:
            problem("%s: process %s jumps from line %d to %d" % (name, pid.decode(), last[pid], n))
            last[pid] = n
        else:
            last[pid] = n
        if first_pid is None:
            first_pid = pid
    return lines


def check_notifications(base_names):
    seen = {}
    try:
        with open(os.path.join(WORK, "notify.txt"), encoding="utf-8", errors="replace") as f:
            entries = f.read().splitlines()
    except FileNotFoundError:
        entries = []
    pattern = re.compile(r"(\w+) (soak-[\w-]+): (.*?) \[mem=")
    parsed = []
    for line in entries:
        m = pattern.search(line)
        if m:
            parsed.append(("text file", m.group(2), m.group(1), m.group(3)))
    for path in http_seen:
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query)
        parsed.append(("URL", q.get("name", [""])[0], q.get("what", [""])[0], q.get("msg", [""])[0]))
    # The docs promise one notification per sub-service for the same reason and text in a row.
    repeats = 0
    for where, name, what, msg in parsed:
        if name not in base_names:
            continue  # definitions the reloads replace start afresh
        if seen.get((where, name)) == (what, msg):
            repeats += 1
            if repeats <= 5:
                problem("notification repeated (%s) for %s: %s %s" % (where, name, what, msg[:100]))
        seen[(where, name)] = (what, msg)
    return len(entries)


def growth(samples, index, slack):
    """The highest value in the last third of the run against the highest in the first third, both
    after the first 10 minutes (the reloads' extra definitions and the retry pauses, which grow to
    240 s, settle by then). None for a run too short to judge."""
    warm = [s for s in samples if s[0] >= 600]
    if len(warm) < 30:
        return None
    third = len(warm) // 3
    early = max(s[index] for s in warm[:third])
    late = max(s[index] for s in warm[-third:])
    return late > early + max(slack, early // 20), early, late


def plot(report_dir):
    gp = shutil.which("gnuplot")
    if not gp:
        print("gnuplot not found: no plot", flush=True)
        return
    script = """set terminal png size 1200,900
set output '%s/soak.png'
set multiplot layout 2,2 title 'norvsvc soak run'
set xlabel 'seconds'
plot '%s/samples.tsv' using 1:2 with lines title 'descriptors'
plot '%s/samples.tsv' using 1:3 with lines title 'threads'
plot '%s/samples.tsv' using 1:($4/1024) with lines title 'resident MiB'
plot '%s/samples.tsv' using 1:5 with lines title 'CPU seconds'
unset multiplot
""" % ((report_dir,) * 5)
    subprocess.run([gp], input=script, text=True, check=False)


def main():
    recorder = start_recorder()
    port = recorder.server_address[1]
    exe, names = prepare(port)
    env = dict(os.environ)
    env["PATH"] = BIN + os.pathsep + env.get("PATH", "")
    stop_clock = threading.Event()
    if CLOCK_STEP and not WINE:
        lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
        with open(os.path.join(WORK, "faketime"), "w") as f:
            f.write("+0s")
        env.update(LD_PRELOAD=lib, FAKETIME_TIMESTAMP_FILE=os.path.join(WORK, "faketime"), FAKETIME_NO_CACHE="1",
                   FAKETIME_DONT_FAKE_MONOTONIC="1")
        threading.Thread(target=clock_stepper, args=(stop_clock,), daemon=True).start()
    cmd = (["wine", exe] if WINE else [exe]) + ["/console"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=open(os.path.join(REPORT, "console.txt"), "w"),
                            stderr=subprocess.STDOUT, env=env, cwd=WORK)
    driver = Driver(exe, names, port)
    start = time.monotonic()
    end = start + MINUTES * 60
    next_sample = start + SAMPLE_S
    stop_driving = threading.Event()
    driving = threading.Thread(target=driver.run, args=(stop_driving, end), daemon=True)
    driving.start()
    samples = []
    time.sleep(3)
    pid = None
    with open(os.path.join(REPORT, "samples.tsv"), "w") as tsv:
        tsv.write("# seconds\tdescriptors\tthreads\trss_kib\tcpu_s\tstatus_ok\n")
        while time.monotonic() < end:
            if proc.poll() is not None:
                problem("the supervisor ended by itself with %s" % proc.returncode)
                break
            now = time.monotonic()
            if now >= next_sample:
                next_sample += SAMPLE_S
                pid = pid or supervisor_pid(proc)
                if pid:
                    try:
                        fds, threads, rss, cpu = sample(pid)
                    except (FileNotFoundError, ProcessLookupError):
                        continue
                    bad = status_files_valid()
                    if bad:
                        problem(bad)
                    row = (round(now - start), fds, threads, rss, round(cpu, 2), 0 if bad else 1)
                    samples.append(row)
                    tsv.write("\t".join(map(str, row)) + "\n")
                    tsv.flush()
            time.sleep(0.5)
    stop_clock.set()
    stop_driving.set()
    driving.join(timeout=400)
    stopped_at = time.monotonic()
    # Ctrl+C, as an administrator ends console mode (Wine turns it into the console event).
    target = supervisor_pid(proc) if WINE else proc.pid
    if target and proc.poll() is None:
        os.kill(target, signal.SIGINT)
    try:
        proc.wait(timeout=300)
    except subprocess.TimeoutExpired:
        problem("the supervisor did not stop within 300 s")
        proc.kill()
    stop_seconds = time.monotonic() - stopped_at
    recorder.shutdown()
    lines = sum(check_output(n) for n in names if n.endswith("-flood"))
    notified = check_notifications(set(names))
    verdicts = []
    for label, index, slack in (("descriptors", 1, 8), ("threads", 2, 8)):
        g = growth(samples, index, slack)
        if g and g[0]:
            problem("%s grew from %d to %d" % (label, g[1], g[2]))
        verdicts.append((label, g))
    after10 = [s for s in samples if s[0] >= 600]
    if len(after10) >= 30 and after10[-1][3] > after10[0][3] * 1.10:
        problem("resident memory grew from %d KiB to %d KiB after the first minutes" % (after10[0][3], after10[-1][3]))
    plot(REPORT)
    with open(os.path.join(REPORT, "report.md"), "w") as f:
        f.write("# Soak run: %.1f minutes, %d sub-services%s%s\n\n" % (
            MINUTES, COUNT, " under Wine" if WINE else "", ", clock moved by %d s every 5 min" % CLOCK_STEP if CLOCK_STEP else ""))
        if samples:
            first, last = samples[0], samples[-1]
            f.write("| value | first sample | last sample | highest |\n|---|---|---|---|\n")
            for i, label in ((1, "descriptors"), (2, "threads"), (3, "resident KiB"), (4, "CPU seconds")):
                f.write("| %s | %s | %s | %s |\n" % (label, first[i], last[i], max(s[i] for s in samples)))
        f.write("\nSamples: %d; status files invalid in %d; output lines checked: %d; notifications in the text file: %d; "
                "URL notifications: %d; reloads: %d; stop took %.1f s.\n\n" % (
                    len(samples), sum(1 for s in samples if not s[5]), lines, notified, len(http_seen),
                    driver.counter // 2, stop_seconds))
        if slowest:
            f.write("Slowest answers: %s.\n\n" % ", ".join("%s %.1f s" % (v, t) for v, t in sorted(slowest.items())))
        if len(after10) >= 2:
            f.write("Resident memory from the first sample after 10 minutes to the last: %d KiB to %d KiB (%+.1f %%).\n\n" % (
                after10[0][3], after10[-1][3], 100.0 * (after10[-1][3] - after10[0][3]) / after10[0][3]))
        if not any(g for _, g in verdicts):
            f.write("Growth not judged: the run was shorter than 15 minutes.\n\n")
        f.write("Verdict: %s\n" % ("passed" if not problems else "FAILED"))
        for p in problems[:50]:
            f.write("- %s\n" % p)
    print(open(os.path.join(REPORT, "report.md")).read())
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
