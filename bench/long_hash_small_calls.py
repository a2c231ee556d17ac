#!/usr/bin/env python3
# Small calls while a long "hashFile" runs: starts `hybrid-app --headless`
# in a fresh sandbox, writes a file of SIZE GiB into its Documents folder
# (random bytes, or a sparse file with --sparse), sends "hashFile" for it,
# and while that runs sends App.getInfo and Filesystem.stat one after
# another, timing each from its line sent to its answer read.
#
#   python3 bench/long_hash_small_calls.py [--binary build/bin/hybrid-app] [--sparse] [SIZE]
#
# Prints one JSON line: the hash's time, the number of small calls and their
# median, 99th percentile and largest time in milliseconds.
import argparse
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


class Host:
    def __init__(self, binary, sandbox):
        self.proc = subprocess.Popen([binary, "--headless", "--sandbox", sandbox, "--log", "none"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.buffer = b""
        self.answers = {}

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())

    def poll(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if ready:
            self.buffer += os.read(self.proc.stdout.fileno(), 1 << 16)
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if "id" in message:
                self.answers[message["id"]] = (message, time.monotonic())

    def wait(self, call_id, timeout=300):
        end = time.monotonic() + timeout
        while call_id not in self.answers and time.monotonic() < end:
            self.poll(0.5)
        return self.answers.pop(call_id, (None, time.monotonic()))

    def finish(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/bin/hybrid-app")
    parser.add_argument("--sparse", action="store_true")
    parser.add_argument("size", nargs="?", type=float, default=4.0)
    args = parser.parse_args()
    sandbox = tempfile.mkdtemp(prefix="long-hash-")
    try:
        os.makedirs(os.path.join(sandbox, "Documents"))
        size = int(args.size * (1 << 30))
        with open(os.path.join(sandbox, "Documents", "big.bin"), "wb") as f:
            if args.sparse:
                f.truncate(size)
            else:
                chunk = os.urandom(1 << 24)
                for _ in range(size // len(chunk)):
                    f.write(chunk)
        host = Host(args.binary, sandbox)
        host.send({"id": 0, "plugin": "App", "method": "getInfo", "options": {}})
        host.wait(0)
        started = time.monotonic()
        host.send({"id": 1, "plugin": "Filesystem", "method": "hashFile",
                   "options": {"path": "big.bin", "directory": "DOCUMENTS"}})
        small = [("App", "getInfo", {}), ("Filesystem", "stat", {"path": "big.bin", "directory": "DOCUMENTS"})]
        times = []
        call_id = 100
        while 1 not in host.answers and time.monotonic() - started < 300:
            plugin, method, options = small[call_id % 2]
            call_id += 1
            sent = time.monotonic()
            host.send({"id": call_id, "plugin": plugin, "method": method, "options": options})
            _, answered = host.wait(call_id)
            times.append((answered - sent) * 1000)
            host.poll(0.02)
        answer, hashed = host.wait(1)
        host.finish()
        times.sort()
        print(json.dumps({
            "file_gib": args.size, "sparse": args.sparse,
            "hash_seconds": round(hashed - started, 2),
            "hash_answered": bool(answer and "resolve" in answer),
            "small_calls": len(times),
            "median_ms": round(times[len(times) // 2], 3) if times else None,
            "p99_ms": round(times[max(0, int(len(times) * 0.99) - 1)], 3) if times else None,
            "max_ms": round(times[-1], 3) if times else None,
        }))
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


if __name__ == "__main__":
    main()
