#!/usr/bin/env python3
"""Runs every row of the performance table with its anchor in the same run,
REPEATS times, and prints the table as ranges over the repeats.

Each repeat times ours and the anchor in turn, TRIES times, and keeps each
side's best turn, so a ratio compares runs taken moments apart and a moment's
interference on a shared machine slows one turn, not the figure. Speed ratios are the anchor's time over ours (above 1
we are faster); time ratios (latency, start-up, the desktop call) are our
time over the anchor's (below 1 we are faster).

  make bench-table                      (BENCH_TABLE_ARGS="--repeats 5 --write-doc")
  bench/bench_table.py --bin build/bin [--repeats N] [--write-doc docs/performance.md] [--rows a,b] [--work DIR]
"""
import argparse
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
SMALL = '{"id":@,"plugin":"Filesystem","method":"checkPermissions"}'


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    load = " ".join(open("/proc/loadavg").read().split()[:3])
    return f"{model}, {os.cpu_count()} cores, load average {load}, {platform.system()} {platform.release()}"


def kv(text):
    return {k: float(v) for k, v in re.findall(r"(\w+)=([-\d.]+)", text)}


class Table:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        # A kept folder (--work) spares the next run the 1,000,000 files (about
        # 30 s and 4 GB to make); otherwise a fresh one, removed at the end.
        self.keep = bool(args.work)
        self.work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="bench-table-")
        self.sandbox = os.path.join(self.work, "sbx")
        self.docs = os.path.join(self.sandbox, "Documents")
        os.makedirs(self.docs, exist_ok=True)
        self.host = [os.path.join(self.bin, "hybrid-app"), "--headless", "--sandbox", self.sandbox]
        self.seen = {}

    def tool(self, name):
        return os.path.join(self.bin, name)

    def drive(self, mode, margs, command, tag=None):
        """One line_driver run; with a TAG, its CPU and memory figures are kept
        under it for the row's CPU and memory columns."""
        out = subprocess.run([self.tool("line_driver"), mode, *margs, "--", *command],
                             capture_output=True, text=True, check=True)
        figures = kv(out.stdout)
        if tag:
            self.seen.setdefault(tag, []).append(figures)
        return figures

    def columns(self, ours, anchor, per=1.0, unit="ms"):
        """The CPU and peak-memory cells of a row from the runs kept under the
        tags OURS and ANCHOR, then forgets them: CPU over the timed part (every
        thread of the process, divided by PER), memory the worst resident growth."""
        def cpu(tag):
            v = [r["cpu_ms"] / per for r in self.seen.get(tag, []) if "cpu_ms" in r]
            return rng(v, "{:.0f}" if unit == "ms" else "{:.1f}") + " " + unit if v else "—"

        def mem(tag):
            v = [r["growth_kib"] / 1024 for r in self.seen.get(tag, []) if "growth_kib" in r]
            return f"{max(0.0, max(v)):.0f} MiB" if v else "—"

        cells = (f"{cpu(ours)} / {cpu(anchor)}", f"{mem(ours)} / {mem(anchor)}")
        self.seen.pop(ours, None), self.seen.pop(anchor, None)
        return cells

    def file(self, name, size):
        path = os.path.join(self.docs, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                rng = random.Random(3)
                block = rng.randbytes(1 << 20)
                for _ in range(size >> 20):
                    f.write(block)
        return path

    def folder(self, count):
        name = f"list-{count}"
        path = os.path.join(self.docs, name)
        if not os.path.exists(path):
            # Made beside and renamed when whole, so a kept folder is never a part.
            part = path + ".part"
            shutil.rmtree(part, ignore_errors=True)
            os.makedirs(part)
            for i in range(count):
                with open(os.path.join(part, f"file-{i}.txt"), "w") as f:
                    f.write(str(i))
            os.rename(part, path)
        return name, path

    def benchmark(self, filt, repeats, counter, prefix=None):
        """Per-repetition values of a counter of the in-process benchmarks."""
        cmd = [self.tool("benchmarks"), f"--benchmark_filter={filt}", f"--benchmark_repetitions={repeats}",
               "--benchmark_format=json", "--benchmark_report_aggregates_only=false"]
        if prefix:
            cmd = prefix + cmd
        env = dict(os.environ, NO_AT_BRIDGE="1")
        out = subprocess.run(cmd, capture_output=True, text=True, env=env)
        try:
            rows = json.loads(out.stdout)["benchmarks"]
        except (ValueError, KeyError):
            print(f"benchmark {filt} gave no figures: {out.stderr[-300:]}", file=sys.stderr)
            return []
        return [r[counter] for r in rows if r.get("run_type") == "iteration" and counter in r]

    def benchmark_rows(self, filt, repeats, prefix=None):
        """Every counter of each repetition of the in-process benchmarks."""
        cmd = [self.tool("benchmarks"), f"--benchmark_filter={filt}", f"--benchmark_repetitions={repeats}",
               "--benchmark_format=json", "--benchmark_report_aggregates_only=false"]
        out = subprocess.run((prefix or []) + cmd, capture_output=True, text=True,
                             env=dict(os.environ, NO_AT_BRIDGE="1"))
        try:
            rows = json.loads(out.stdout)["benchmarks"]
        except (ValueError, KeyError):
            print(f"benchmark {filt} gave no figures: {out.stderr[-300:]}", file=sys.stderr)
            return []
        return [r for r in rows if r.get("run_type") == "iteration" and "route_ms" in r]


def best_of(tries, *measures):
    """Runs the measures in turn TRIES times and keeps each one's best (the
    largest of a rate, the smallest of a time, as each measure's sign says):
    a core taken away for a moment slows one try, not the figure."""
    best = [None] * len(measures)
    for _ in range(tries):
        for i, (run, larger) in enumerate(measures):
            v = run()
            if best[i] is None or (v > best[i] if larger else v < best[i]):
                best[i] = v
    return best


def rng(values, fmt="{:.2f}"):
    if not values:
        return "n/a"
    lo, hi = min(values), max(values)
    return fmt.format(lo) if fmt.format(lo) == fmt.format(hi) else fmt.format(lo) + "–" + fmt.format(hi)


def met(values, goal, above):
    if not values:
        return "n/a"
    ok = all(v >= goal for v in values) if above else all(v <= goal for v in values)
    return "yes" if ok else "**no**"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin", default="build/bin")
    p.add_argument("--repeats", type=int, default=5)
    p.add_argument("--tries", type=int, default=3, help="turns per repeat; each side keeps its best")
    p.add_argument("--rows", default="")
    p.add_argument("--write-doc", default="")
    p.add_argument("--work", default="", help="keep the files made for the rows in this folder, for later runs")
    args = p.parse_args()
    t = Table(args)
    R = args.repeats
    T = args.tries
    wanted = set(filter(None, args.rows.split(",")))
    out = []
    head = machine()

    def row(name, what, ours, anchor, ratios, goal, above, kind, cells=("", "")):
        out.append(f"| {name} | {what} | {ours} | {anchor} | {kind} {rng(ratios)} | "
                   f"{'≥' if above else '≤'} {goal} | {met(ratios, goal, above)} | {cells[0]} | {cells[1]} |")
        print(out[-1], flush=True)

    def on(key):
        return not wanted or key in wanted

    try:
        if on("pipe"):
            us, c, node = [], [], []
            rate = lambda cmd, tag: (lambda: t.drive("pipelined", ["100000", SMALL], cmd, tag)["calls_per_s"], True)
            for _ in range(R):
                a, b, n = best_of(T, rate(t.host, "ours"), rate([t.tool("jsonl_floor")], "c"),
                                  rate(["node", os.path.join(HERE, "jsonl_floor.js")], "node"))
                us.append(a), c.append(b), node.append(n)
            k = lambda v: rng([x / 1000 for x in v], "{:.0f}") + "k/s"
            t.seen["ours2"] = list(t.seen.get("ours", []))
            row("small calls pipelined", "100,000 \"checkPermissions\" on one pipe", k(us), "C floor " + k(c),
                [a / b for a, b in zip(us, c)], 0.5, True, "speed", t.columns("ours", "c", 100000 / 1000, "µs/call"))
            row("", "", "", "Node " + k(node), [a / b for a, b in zip(us, node)], 2.5, True, "speed",
                t.columns("ours2", "node", 100000 / 1000, "µs/call"))

        if on("pipe") or on("batched"):
            # The least a host that gathers its output can do: every answer of
            # one read in one write.
            us, cb = [], []
            rate = lambda cmd, tag: (lambda: t.drive("pipelined", ["100000", SMALL], cmd, tag)["calls_per_s"], True)
            for _ in range(R):
                a, b = best_of(T, rate(t.host, "ours"), rate([t.tool("jsonl_floor_batched")], "cb"))
                us.append(a), cb.append(b)
            k = lambda v: rng([x / 1000 for x in v], "{:.0f}") + "k/s"
            row("", "", k(us), "C floor, writes batched " + k(cb), [a / b for a, b in zip(us, cb)], 0.33, True,
                "speed", t.columns("ours", "cb", 100000 / 1000, "µs/call"))

        if on("depth"):
            # A page that keeps D calls in flight: each batch of answers read
            # is topped up with as many calls.
            for depth in (1, 16, 256, 4096):
                n = "5000" if depth == 1 else "50000"
                us, node = [], []
                rate = lambda cmd, tag: (lambda: t.drive("depth", [n, str(depth), SMALL], cmd, tag)["calls_per_s"],
                                         True)
                for _ in range(R):
                    a, b = best_of(T, rate(t.host, "ours"),
                                   rate(["node", os.path.join(HERE, "jsonl_floor.js")], "node"))
                    us.append(a), node.append(b)
                k = lambda v: rng([x / 1000 for x in v], "{:.0f}") + "k/s"
                row("pipelined, calls in flight" if depth == 1 else "", f"{depth:,} in flight, {int(n):,} calls",
                    k(us), "Node " + k(node), [a / b for a, b in zip(us, node)], 1.0, True, "speed",
                    t.columns("ours", "node", int(n) / 1000, "µs/call"))

        if on("latency"):
            us, c = [], []
            wait = lambda cmd, tag: (lambda: t.drive("pingpong", ["2000", SMALL], cmd, tag)["us_per_call"], False)
            for _ in range(R):
                a, b = best_of(T, wait(t.host, "ours"), wait([t.tool("jsonl_floor")], "c"))
                us.append(a), c.append(b)
            row("one call at a time", "2,000 calls, each after the last answer", rng(us, "{:.1f}") + " µs",
                "C floor " + rng(c, "{:.1f}") + " µs", [a / b for a, b in zip(us, c)], 1.3, False, "time",
                t.columns("ours", "c"))

        if on("paced"):
            # A page that calls now and then: the cost is the CPU the host burns
            # between calls, so CPU is the figure, beside the round trip.
            us, c, cpu_us, cpu_c = [], [], [], []
            for _ in range(R):
                seen = {"ours": [], "c": []}
                go = lambda cmd, tag: (lambda: seen[tag].append(t.drive("paced", ["2000", "1000", SMALL], cmd, tag))
                                       or seen[tag][-1]["median_us"], False)
                a, b = best_of(T, go(t.host, "ours"), go([t.tool("jsonl_floor")], "c"))
                us.append(a), c.append(b)
                # CPU is a cost, not a speed: the median turn of each side counts.
                cpu_us.append(statistics.median(r["cpu_ms"] for r in seen["ours"]))
                cpu_c.append(statistics.median(r["cpu_ms"] for r in seen["c"]))
            cells = t.columns("ours", "c")
            row("paced calls", "2,000 calls 1 ms apart: median round trip", rng(us, "{:.1f}") + " µs",
                "C floor " + rng(c, "{:.1f}") + " µs", [a / b for a, b in zip(us, c)], 1.3, False, "time", cells)
            row("", "CPU of the process over them", rng(cpu_us, "{:.0f}") + " ms", "C floor " + rng(cpu_c, "{:.0f}") + " ms",
                [a / b for a, b in zip(cpu_us, cpu_c)], 6, False, "CPU")

        if on("start"):
            # Starts taken in turn (ours, the C answerer, the floor, Python,
            # ours, ...), so a busy moment of the machine falls on all alike.
            # An empty container of its own: the host's start sweeps the
            # container for what a killed host left, so the kept folder of a
            # million files (--work) would be timed too.
            empty = os.path.join(t.work, "start-sbx")
            os.makedirs(empty, exist_ok=True)
            host = [t.host[0], "--headless", "--sandbox", empty]
            starts = {"ours": host, "c": [t.tool("jsonl_floor")], "floor": [t.tool("start_floor")],
                      "py": [PYTHON, os.path.join(HERE, "first_answer.py")]}
            med = {k: [] for k in starts}
            for _ in range(R):
                ms = {k: [] for k in starts}
                for _ in range(5):
                    for k, cmd in starts.items():
                        ms[k].append(t.drive("first", [SMALL], cmd)["ms"])
                for k in starts:
                    med[k].append(statistics.median(ms[k]))
            us, c, floor, py = med["ours"], med["c"], med["floor"], med["py"]
            row("start to first answer", "`--headless`, median of 5 starts", rng(us, "{:.1f}") + " ms",
                "C answerer " + rng(c, "{:.2f}") + " ms", [a / b for a, b in zip(us, c)], 3, False, "time")
            row("", "", "", "Python " + rng(py, "{:.0f}") + " ms", [a / b for a, b in zip(us, py)], 0.5, False, "time")
            # What the start-up libraries alone cost: the bound under ours.
            row("", "the floor: our start-up libraries, no work (`start_floor`)", rng(floor, "{:.1f}") + " ms",
                "C answerer", [a / b for a, b in zip(floor, c)], 3, False, "time")

        if on("read1k"):
            path = t.file("1k.bin", 0)
            with open(path, "wb") as f:
                f.write(random.Random(5).randbytes(1024))
            line = '{"id":@,"plugin":"Filesystem","method":"readFile","options":{"path":"1k.bin","directory":"DOCUMENTS"}}'
            us, c = [], []
            wait = lambda cmd, tag: (lambda: t.drive("pingpong", ["2000", line], cmd, tag)["us_per_call"], False)
            for _ in range(R):
                a, b = best_of(T, wait(t.host, "ours"), wait([t.tool("file_server"), "whole", path], "c"))
                us.append(a), c.append(b)
            row("\"readFile\" 1 KiB", "2,000 reads, each after the last answer", rng(us, "{:.1f}") + " µs",
                "C server " + rng(c, "{:.1f}") + " µs", [b / a for a, b in zip(us, c)], 0.9, True, "speed",
                t.columns("ours", "c"))

        for size in (64, 256):
            if not on(f"read{size}"):
                continue
            path = t.file(f"{size}.bin", size << 20)
            line = '{"id":@,"plugin":"Filesystem","method":"readFile","options":{"path":"%d.bin","directory":"DOCUMENTS"}}' % size
            us, c, growth = [], [], []
            for _ in range(R):
                seen = []
                ours = lambda: seen.append(t.drive("large", ['"}}', line], t.host, "ours")) or seen[-1]["ms"]
                a, b = best_of(T, (ours, False),
                               (lambda: t.drive("large", ['"}}', line], [t.tool("file_server"), "whole", path],
                                                "c")["ms"], False))
                us.append(a), c.append(b)
                # Memory is a limit, not a speed: the worst try counts.
                growth.append(max(0.0, max(r["growth_kib"] for r in seen) / 1024))
            row(f"\"readFile\" {size} MiB", "base64 answer received whole", rng(us, "{:.0f}") + " ms",
                "C server " + rng(c, "{:.0f}") + " ms", [b / a for a, b in zip(us, c)], 1.2, True, "speed",
                t.columns("ours", "c"))
            row("", "host peak memory growth", rng(growth, "{:.0f}") + " MiB", "", growth, 16, False, "MiB")

        if on("chunks"):
            path = t.file("256.bin", 256 << 20)
            chunk = 3 << 20
            # The plugin rounds a base64 chunk to whole groups plus one: the
            # anchor reads the same amount per line.
            served = chunk - chunk % 3 + 3
            line = ('{"id":@,"plugin":"Filesystem","method":"readFileInChunks","options":{"path":"256.bin",'
                    '"directory":"DOCUMENTS","chunkSize":%d}}' % chunk)
            us, c, growth = [], [], []
            for _ in range(R):
                seen = []
                ours = lambda: seen.append(t.drive("large", ['"data":""}}', line], t.host, "ours")) or seen[-1]["ms"]
                a, b = best_of(T, (ours, False), (lambda: t.drive("large", ['"data":""}}', line], [
                    t.tool("file_server"), "chunks", path, str(served)], "c")["ms"], False))
                us.append(a), c.append(b)
                growth.append(max(0.0, max(r["growth_kib"] for r in seen) / 1024))
            row("\"readFileInChunks\" 256 MiB", "3 MiB chunks, every chunk received", rng(us, "{:.0f}") + " ms",
                "C server " + rng(c, "{:.0f}") + " ms", [b / a for a, b in zip(us, c)], 1.0, True, "speed",
                t.columns("ours", "c"))
            row("", "host peak memory growth", rng(growth, "{:.0f}") + " MiB", "", growth, 16, False, "MiB")

        for count in (10000, 100000, 1000000):
            if not on(f"readdir{count}"):
                continue
            name, path = t.folder(count)
            large = count >= 1000000
            if not large:
                native = t.benchmark(f"FilesystemPluginReaddir/{count}/", R, "x_readdir_fstatat")
                row(f"\"readdir\" {count:,}", "native part, in process", "", "C++ `readdir` + `fstatat`", native,
                    0.9, True, "speed")
            line = '{"id":@,"plugin":"Filesystem","method":"readdir","options":{"path":"%s","directory":"DOCUMENTS"}}' % name
            us, c, node, growth = [], [], [], []
            runs = {10000: "20", 100000: "3"}.get(count, "1")
            for _ in range(R):
                seen = []
                ours = lambda: seen.append(t.drive("large", ['}]}}', line], t.host, "ours")) or seen[-1]["ms"]
                c_lister = lambda: kv(subprocess.run([t.tool("readdir_c"), path, runs], capture_output=True,
                                                     text=True).stdout)["ms"]
                node_lister = lambda: kv(subprocess.run(["node", os.path.join(HERE, "readdir_node.js"), path, runs],
                                                        capture_output=True, text=True).stdout)["ms"]
                # A million entries in Node takes seconds and a gigabyte: that row
                # has the C lister only.
                sides = [(ours, False), (c_lister, False)] + ([] if large else [(node_lister, False)])
                got = best_of(T, *sides)
                us.append(got[0]), c.append(got[1])
                if not large:
                    node.append(got[2])
                growth.append(max(0.0, max(r["growth_kib"] for r in seen) / 1024))
            row(f"\"readdir\" {count:,}" if large else "", "end to end through `--headless`",
                rng(us, "{:.0f}") + " ms", "C in-process " + rng(c, "{:.1f}") + " ms", [b / a for a, b in zip(us, c)],
                2.0 if large else 0.6, True, "speed", t.columns("ours", "c"))
            if not large:
                row("", "", "", "Node " + rng(node, "{:.0f}") + " ms", [b / a for a, b in zip(us, node)], 2.5, True,
                    "speed")
            else:
                row("", "host peak memory growth", rng(growth, "{:.0f}") + " MiB", "", growth, 16, False, "MiB")

        if on("desktop") and shutil.which("xvfb-run"):
            prefix = ["xvfb-run", "-a", "-s", "-screen 0 1600x1440x24"]
            try:
                ratios = t.benchmark("DesktopBridge_SmallCall/", R, "best_time_ratio", prefix)
                in_view = t.benchmark("DesktopBridge_SmallCallInAppView", R, "best_time_ratio_app_view", prefix)
            except subprocess.CalledProcessError:
                ratios, in_view = [], []
            row("desktop small call", "200 in a row, page → native → page", "", "raw WebKitGTK ping-pong", ratios,
                1.25, False, "time")
            row("", "", "", "the same ping-pong in the app's own view", in_view, 1.25, False, "time")
            # The desktop host and a bare WebKitGTK program, each a process of
            # its own, T turns about per repeat; CPU is a cost, so each side's
            # median turn counts.
            ours, bare, ratios = [], [], []
            for _ in range(R):
                run = subprocess.run(prefix + [PYTHON, os.path.join(HERE, "desktop_paced_cpu.py"), "--bin", t.bin,
                                               "--turns", str(T)], capture_output=True, text=True,
                                     env=dict(os.environ, NO_AT_BRIDGE="1"))
                turns = [kv(line) for line in run.stdout.splitlines() if line.startswith("turn=")]
                if len(turns) != T:
                    print(f"desktop paced calls gave no figures: {run.stderr[-300:]}", file=sys.stderr)
                    continue
                ours.append(statistics.median(x["ours_cpu_ms"] for x in turns))
                bare.append(statistics.median(x["bare_cpu_ms"] for x in turns))
                ratios.append(ours[-1] / bare[-1])
            row("desktop paced calls", "a call every 1 ms for 3 s: CPU of the UI process", rng(ours, "{:.0f}") + " ms",
                "bare WebKitGTK program " + rng(bare, "{:.0f}") + " ms", ratios, 1.5, False, "CPU")

        if on("container") and shutil.which("xvfb-run"):
            # fetch() of a container file through the host's route and of the
            # same bytes from the page folder, in alternate turns of one run.
            prefix = ["xvfb-run", "-a", "-s", "-screen 0 1600x1440x24"]
            for mib in (64, 256):
                runs = t.benchmark_rows(f"DesktopContainerFiles_Fetch/{mib}/", R, prefix)
                cpu = lambda side: rng([r[f"{side}_ui_cpu_ms"] for r in runs], "{:.0f}") + " ms"
                mem = lambda side: f"{max([r[f'{side}_ui_MiB'] for r in runs] or [0]):.0f} MiB"
                row(f"container file {mib} MiB" if mib == 64 else f"{mib} MiB", "fetch() by the page, desktop",
                    rng([r["route_ms"] for r in runs], "{:.0f}") + " ms",
                    "page folder " + rng([r["folder_ms"] for r in runs], "{:.0f}") + " ms",
                    [r["route_vs_folder"] for r in runs], 0.8, True, "speed",
                    (f"UI {cpu('route')} / {cpu('folder')}", f"UI {mem('route')} / {mem('folder')}"))
                row("", "host (UI process) peak memory growth", mem("route"), "", [r["route_ui_MiB"] for r in runs],
                    32, False, "MiB")

        if on("download"):
            ratios = t.benchmark("DownloadVsLibcurl", R, "x_libcurl_best")
            row("download 256 MiB", "\"downloadFile\" with progress, 127.0.0.1", "", "libcurl into /dev/null",
                ratios, 0.9, True, "speed")
    finally:
        if not t.keep:
            shutil.rmtree(t.work, ignore_errors=True)

    table = [f"Machine: {head}", "", f"{R} repeats of {T} turns (each side keeps its best turn in a repeat; "
             "memory its worst); ranges are min–max over the repeats.", "",
             "CPU: every thread of the process over the timed part, ours / the anchor's, min–max over all turns; "
             "peak memory: the worst growth of the resident set over the call (line-driven rows).", "",
             "| path | what | ours | anchor | ratio | goal | met | CPU | peak memory |",
             "|---|---|---|---|---|---|---|---|---|", *out]
    print()
    print("\n".join(table))
    if args.write_doc:
        doc = open(args.write_doc).read()
        begin, end = "<!-- bench-table begin -->", "<!-- bench-table end -->"
        block = begin + "\n" + "\n".join(table) + "\n" + end
        doc = re.sub(re.escape(begin) + ".*?" + re.escape(end), lambda _: block, doc, flags=re.S) if begin in doc \
            else doc + "\n" + block + "\n"
        open(args.write_doc, "w").write(doc)


if __name__ == "__main__":
    main()
