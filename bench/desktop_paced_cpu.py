#!/usr/bin/env python3
"""The UI process's CPU while its page calls every 1 ms for 3 s: the desktop
host (`hybrid-app --page`, a "checkPermissions" call each turn) beside a bare
WebKitGTK program (bench/paced_webkit.cpp, a script-message ping-pong) with
the same page pacing, turn about, each a process of its own on the same
display. CPU is every thread of the UI process between the page's "paced
start" and "paced end" lines (its web processes are others); the page warms
up for 300 ms first. Prints one line per turn and, with --threads, where
our process spent it, thread by thread.

  xvfb-run -a -s "-screen 0 1600x1440x24" bench/desktop_paced_cpu.py --bin build/bin [--turns 3]
"""
import argparse
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")

# The pacing both pages share: a call and its answer, then a 1 ms pause.
PACING = """
const pause = () => new Promise((resolve) => setTimeout(resolve, 1));
const paced = async (ms) => {
  let n = 0;
  for (const end = performance.now() + ms; performance.now() < end; n++) { await ask(); await pause(); }
  return n;
};
await paced(300);
log('paced start');
const n = await paced(%d);
log('paced end ' + n);
"""

OURS = """<!doctype html><meta charset="utf-8"><script type="module">
const T = window.Travine;
const ask = () => T.Plugins.Filesystem.checkPermissions();
const log = (text) => console.log(text);
%s
await T.Host.exit(0);
</script>
"""

BARE = """<!doctype html><meta charset="utf-8"><script type="module">
const bare = webkit.messageHandlers.bare;
let answer = null;
window.pong = (value) => answer(value);
const ask = () => new Promise((resolve) => { answer = resolve; bare.postMessage('{"ping":1}'); });
const log = (text) => bare.postMessage('log:' + text);
%s
bare.postMessage('exit');
</script>
"""


def cpu_ticks(pid):
    """utime + stime of every thread, dead ones included."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def threads(pid):
    """Nanoseconds on CPU of each live thread, by name and id."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name = open(f"/proc/{pid}/task/{tid}/comm").read().strip()
            ns = int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except OSError:
            continue
        out[(name, tid)] = ns
    return out


def turn(command, tries=3):
    """One turn of COMMAND; a run that did not finish (a web process lost on
    a crowded machine) is run again, up to TRIES times."""
    for attempt in range(tries):
        try:
            return run_once(command)
        except RuntimeError as e:
            if attempt + 1 == tries:
                raise
            print(f"# again: {e}", file=sys.stderr)


def run_once(command, timeout=60):
    """Runs COMMAND until it ends; returns (CPU ms, calls, per-thread ms)
    between its start and end lines."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    start = end = None
    calls = 0
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline and end is None:
            ready, _, _ = select.select([proc.stdout], [], [], 1.0)
            if not ready:
                continue
            line = proc.stdout.readline()
            if not line:
                break
            if "paced start" in line:
                start = (cpu_ticks(proc.pid), threads(proc.pid))
            elif "paced end" in line and start:
                end = (cpu_ticks(proc.pid), threads(proc.pid))
                calls = int(re.search(r"paced end (\d+)", line).group(1))
        proc.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if not (start and end):
        raise RuntimeError(f"{command[0]} did not finish its paced run")
    per = {k: (v - start[1].get(k, 0)) / 1e6 for k, v in end[1].items()}
    return (end[0] - start[0]) * 1000.0 / TICK, calls, per


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--turns", type=int, default=3, help="turns of each side, ours first, then the bare one")
    parser.add_argument("--millis", type=int, default=3000)
    parser.add_argument("--threads", action="store_true", help="print our process's CPU thread by thread")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="desktop-paced-")
    try:
        os.makedirs(os.path.join(work, "web"))
        with open(os.path.join(work, "web", "index.html"), "w") as f:
            f.write(OURS % (PACING % args.millis))
        bare_page = os.path.join(work, "bare.html")
        with open(bare_page, "w") as f:
            f.write(BARE % (PACING % args.millis))
        b = os.path.abspath(args.bin)
        ours = [os.path.join(b, "hybrid-app"), "--page", os.path.join(work, "web"), "--sandbox",
                os.path.join(work, "sandbox"), "--ci", "--timeout", "60"]
        bare = [os.path.join(b, "paced_webkit"), bare_page]
        for i in range(args.turns):
            o, oc, per = turn(ours)
            r, rc, bare_per = turn(bare)
            print(f"turn={i} ours_cpu_ms={o:.0f} bare_cpu_ms={r:.0f} cpu_ratio={o / r:.2f} "
                  f"ours_calls={oc} bare_calls={rc} ours_us_per_call={o / oc * 1000:.0f} "
                  f"bare_us_per_call={r / rc * 1000:.0f}", flush=True)
            if args.threads:
                for side, seen in (("ours", per), ("bare", bare_per)):
                    for (name, tid), ms in sorted(seen.items(), key=lambda kv: -kv[1]):
                        if ms >= 1:
                            print(f"  {side} thread {name} ({tid}): {ms:.0f} ms")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
