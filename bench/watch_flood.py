#!/usr/bin/env python3
"""Host memory and stopWatch time under a flood of watch changes.

Drives `hybrid-app --headless` with a recursive watch of Documents/w while
changes come faster than the page takes them, in two shapes:

  writes  a writer makes, rewrites and removes files in the watched folder
          as fast as it can, and the page reads one line per --read-ms;
  swap    a folder beside the watch is swapped for a link to a folder
          outside and back, as fast as it can, with the same slow page.

Every 0.5 s the host's resident memory is sampled; at the end stopWatch is
sent while the flood still runs, and again after it stopped, and the time to
its answer (read at the page's pace) is printed with the peak memory.

  python3 bench/watch_flood.py --app build/bin/hybrid-app [--seconds 10]
"""
import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def rss_kb(pid, key="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Page:
    """The host's stdout read one line per `read_ms` (0: as fast as it comes)."""

    def __init__(self, proc, read_ms):
        self.proc = proc
        self.read_ms = read_ms
        self.lines = 0
        self.changes = 0
        self.overflows = 0
        self.answers = {}
        self.lock = threading.Condition()
        threading.Thread(target=self.run, daemon=True).start()

    def lines_in(self):
        # Small reads straight from the pipe: what the host sent and the page
        # has not read stays in the pipe, where the host can see it.
        fd = self.proc.stdout.fileno()
        rest = b""
        while True:
            chunk = os.read(fd, 1024)
            if not chunk:
                return
            rest += chunk
            *lines, rest = rest.split(b"\n")
            yield from lines

    def run(self):
        for raw in self.lines_in():
            if self.read_ms:
                time.sleep(self.read_ms / 1000.0)
            try:
                message = json.loads(raw)
            except ValueError:
                continue
            with self.lock:
                self.lines += 1
                data = message.get("resolve")
                if isinstance(data, dict) and "kind" in data:
                    self.changes += 1
                    self.overflows += data["kind"] == "overflow"
                if "id" in message:
                    self.answers[message["id"]] = (time.monotonic(), message)
                    self.lock.notify_all()

    def wait_answer(self, id, timeout=120):
        deadline = time.monotonic() + timeout
        with self.lock:
            while id not in self.answers and time.monotonic() < deadline:
                self.lock.wait(0.05)
            return self.answers.get(id)


def send(proc, message):
    proc.stdin.write(json.dumps(message) + "\n")
    proc.stdin.flush()


def writes(folder, stop, rounds):
    n = 0
    while not stop.is_set():
        name = os.path.join(folder, f"f{n % 5000}.txt")
        with open(name, "w") as f:
            f.write("x" * (n % 100))
        if n % 3 == 0:
            os.unlink(name)
        n += 1
    rounds.value = n


def swaps(folder, outside, stop, rounds):
    n = 0
    sub = os.path.join(folder, "sub")
    while not stop.is_set():
        os.mkdir(sub)
        os.mkdir(os.path.join(sub, "inner"))
        shutil.rmtree(sub)
        os.symlink(outside, sub)
        os.unlink(sub)
        n += 1
    rounds.value = n


def run(app, shape, seconds, read_ms, floods=1):
    sandbox = tempfile.mkdtemp(prefix="watch-flood-")
    watched = os.path.join(sandbox, "Documents", "w")
    outside = os.path.join(sandbox, "outside")
    os.makedirs(watched)
    os.makedirs(outside)
    for i in range(50):
        os.makedirs(os.path.join(watched, f"d{i}"))
    proc = subprocess.Popen([app, "--headless", "--sandbox", sandbox], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    page = Page(proc, read_ms)
    send(proc, {"id": "w", "plugin": "Filesystem", "method": "watch",
                "options": {"path": "w", "directory": "DOCUMENTS", "recursive": True}})
    if not page.wait_answer("w", 10):
        sys.exit("the watch did not start")
    start_rss = rss_kb(proc.pid)
    # The flood in a process of its own, so the page's pace does not slow it.
    stop = multiprocessing.Event()
    counts = []
    workers = []
    for i in range(floods):
        rounds = multiprocessing.Value("q", 0)
        folder = watched if i == 0 else os.path.join(watched, f"d{i}")
        args = (folder, stop, rounds) if shape == "writes" else (folder, outside, stop, rounds)
        workers.append(multiprocessing.Process(target=writes if shape == "writes" else swaps, args=args))
        counts.append(rounds)
        workers[-1].start()
    peak = start_rss
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        time.sleep(0.5)
        peak = max(peak, rss_kb(proc.pid))
    cpu = cpu_seconds(proc.pid)
    # A stop while the flood still runs.
    send(proc, {"id": "s1", "plugin": "Filesystem", "method": "stopWatch", "options": {"id": "w"}})
    sent = time.monotonic()
    answer = page.wait_answer("s1")
    during = (answer[0] - sent) * 1000 if answer else float("nan")
    stop.set()
    for worker in workers:
        worker.join()
    peak = max(peak, rss_kb(proc.pid))
    # A second watch, stopped once the flood is over.
    send(proc, {"id": "w2", "plugin": "Filesystem", "method": "watch",
                "options": {"path": "w", "directory": "DOCUMENTS", "recursive": True}})
    page.wait_answer("w2", 10)
    send(proc, {"id": "s2", "plugin": "Filesystem", "method": "stopWatch", "options": {"id": "w2"}})
    sent = time.monotonic()
    answer = page.wait_answer("s2")
    after = (answer[0] - sent) * 1000 if answer else float("nan")
    hwm = rss_kb(proc.pid, "VmHWM")
    proc.stdin.close()
    proc.wait(timeout=30)
    shutil.rmtree(sandbox, ignore_errors=True)
    print(f"{shape:6} {seconds:3.0f} s, page {read_ms} ms/line: {sum(c.value for c in counts)} rounds ({floods} flooding), {page.changes} changes heard "
          f"({page.overflows} overflow), RSS {start_rss / 1024:.1f} -> peak {peak / 1024:.1f} MB "
          f"(high-water {hwm / 1024:.1f} MB), host CPU {cpu:.1f} s, stopWatch {during:.1f} ms during, {after:.1f} ms after")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="build/bin/hybrid-app")
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--read-ms", type=float, default=1)
    parser.add_argument("--shape", choices=["writes", "swap", "both"], default="both")
    parser.add_argument("--floods", type=int, default=1, help="flooding processes, each in a folder of its own")
    args = parser.parse_args()
    for shape in (["writes", "swap"] if args.shape == "both" else [args.shape]):
        run(args.app, shape, args.seconds, args.read_ms, args.floods)


if __name__ == "__main__":
    main()
