#!/usr/bin/env python3
# A small call sent right behind a large recursive "watch": starts
# `hybrid-app --headless` in a fresh sandbox whose Documents/tree holds N
# folders (100 per parent), sends "watch" of the tree with "recursive" and
# App.getInfo in one write, and times each from then to its answer.
#
#   python3 bench/watch_setup_small_call.py [--binary build/bin/hybrid-app] [N]
#
# Prints one JSON line per run (three runs).
import argparse
import json
import os
import select
import shutil
import subprocess
import tempfile
import time


def run(binary, folders):
    sandbox = tempfile.mkdtemp(prefix="watch-setup-")
    try:
        tree = os.path.join(sandbox, "Documents", "tree")
        for i in range(folders):
            os.makedirs(os.path.join(tree, "d%03d" % (i // 100), "e%05d" % i), exist_ok=True)
        host = subprocess.Popen([binary, "--headless", "--sandbox", sandbox, "--log", "none"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        buffer, answered = b"", {}

        def wait(call_id):
            nonlocal buffer
            end = time.monotonic() + 60
            while call_id not in answered and time.monotonic() < end:
                ready, _, _ = select.select([host.stdout], [], [], 0.5)
                if ready:
                    buffer += os.read(host.stdout.fileno(), 1 << 16)
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    message = json.loads(line)
                    if "id" in message:
                        answered.setdefault(message["id"], (message, time.monotonic()))
            return answered.get(call_id, (None, time.monotonic()))

        def send(*messages):
            host.stdin.write(b"".join((json.dumps(m) + "\n").encode() for m in messages))

        send({"id": 0, "plugin": "App", "method": "getInfo", "options": {}})
        wait(0)
        time.sleep(0.5)  # the host's first-start work in the container is done
        started = time.monotonic()
        send({"id": "w", "plugin": "Filesystem", "method": "watch",
              "options": {"path": "tree", "directory": "DOCUMENTS", "recursive": True}},
             {"id": 1, "plugin": "App", "method": "getInfo", "options": {}})
        _, small = wait(1)
        watch, ready = wait("w")
        host.stdin.close()
        host.wait(timeout=60)
        return {"folders": folders, "getInfo_ms": round((small - started) * 1000, 2),
                "watch_ready_ms": round((ready - started) * 1000, 1),
                "watch_ready": bool(watch and watch.get("resolve", {}).get("kind") == "ready")}
    finally:
        shutil.rmtree(sandbox, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/bin/hybrid-app")
    parser.add_argument("folders", nargs="?", type=int, default=8000)
    args = parser.parse_args()
    for _ in range(3):
        print(json.dumps(run(args.binary, args.folders)))


if __name__ == "__main__":
    main()
