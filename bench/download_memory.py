#!/usr/bin/env python3
# Memory and descriptors per download: starts `hybrid-app --headless`, sends
# N "downloadFile" calls to a server on 127.0.0.1 that answers the headers
# (and, with --sent 10, the body's first 10 bytes) and then holds the rest,
# and reads the host's RSS, open descriptors and
# threads once every call has been taken (a later call has been answered).
#
#   python3 bench/download_memory.py [--binary build/bin/hybrid-app] [N ...]
#
# Each N runs in a fresh host, with and without "progress". The figures are
# the host's after minus before, and that divided by N.
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time


class HoldingServer:
    """Answers every request with a 100 MB body announced, sends the first
    `sent` bytes of it, and holds the connection until the client leaves or
    the server stops."""

    def __init__(self, sent):
        self.sent = sent
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1024)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.connections = 0
        self.open = 0
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=self._hold, args=(conn,), daemon=True).start()

    def _hold(self, conn):
        with self.lock:
            self.connections += 1
            self.open += 1
        try:
            conn.settimeout(0.2)
            data = b""
            while b"\r\n\r\n" not in data and not self.stopping.is_set():
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    return
                data += chunk
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n" +
                         b"x" * self.sent)
            while not self.stopping.is_set():
                try:
                    if not conn.recv(65536):
                        return
                except socket.timeout:
                    continue
        except OSError:
            return
        finally:
            with self.lock:
                self.open -= 1
            conn.close()

    def stop(self):
        self.stopping.set()
        self.sock.close()


class Host:
    def __init__(self, binary, sandbox):
        self.proc = subprocess.Popen([binary, "--headless", "--sandbox", sandbox], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.answers = {}
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if "id" in message:
                with self.cond:
                    self.answers[message["id"]] = message
                    self.cond.notify_all()

    def send(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())

    def call(self, call_id, plugin, method, options, timeout=120):
        self.send({"id": call_id, "plugin": plugin, "method": method, "options": options})
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        with self.cond:
            while call_id not in self.answers:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("no answer to " + str(call_id))
                self.cond.wait(left)
            return self.answers[call_id]

    def figures(self):
        status = {}
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                status[key] = value.strip()
        rss_kb = int(status["VmRSS"].split()[0])
        fds = len(os.listdir(f"/proc/{self.proc.pid}/fd"))
        return rss_kb, fds, int(status["Threads"])

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def run(binary, count, progress, sent):
    server = HoldingServer(sent)
    with tempfile.TemporaryDirectory() as sandbox:
        host = Host(binary, sandbox)
        try:
            # One download first (nothing listens on port 1), so that what the
            # first one sets up once (libcurl, TLS, the session's threads) is
            # in the figures before.
            host.call("warm", "Filesystem", "downloadFile",
                      {"url": "http://127.0.0.1:1/", "path": "warm.bin", "progress": progress})
            time.sleep(0.5)
            before = host.figures()
            for i in range(count):
                host.send({"id": f"d{i}", "plugin": "Filesystem", "method": "downloadFile",
                           "options": {"url": f"http://127.0.0.1:{server.port}/held?n={i}", "path": f"d/{i}.bin",
                                       "id": f"d{i}", "progress": progress}})
            # The call queue is serial: once this answers, every download was taken.
            host.call("after", "Filesystem", "cancelDownload", {"id": "none"})
            # Then until the connections the server holds stop growing for 3 s.
            deadline = time.monotonic() + 60
            seen, steady = -1, time.monotonic()
            # A stalled body gives its writer's memory back after a second.
            while time.monotonic() < deadline and time.monotonic() - steady < 3.0:
                time.sleep(0.05)
                if server.open != seen:
                    seen, steady = server.open, time.monotonic()
            after = host.figures()
            with server.lock:
                connected = server.open
            rejected = sum(1 for k, v in host.answers.items() if str(k).startswith("d") and "reject" in v)
        finally:
            host.stop()
            server.stop()
    rss = after[0] - before[0]
    print(f"{count:6d} downloads, {sent:2d} body bytes sent, progress {str(progress).lower():5s}: RSS +{rss / 1024:8.1f} MiB "
          f"({rss / count:7.1f} kB each), descriptors {before[1]} -> {after[1]}, threads {before[2]} -> {after[2]}, "
          f"connections held by the server {connected}, answered early {rejected}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.environ.get("HYBRID_APP", "build/bin/hybrid-app"))
    parser.add_argument("--sent", type=int, nargs="*", default=[0, 10],
                        help="body bytes the server sends before it holds")
    parser.add_argument("counts", nargs="*", type=int, default=[100, 1000, 10000])
    args = parser.parse_args()
    for sent in args.sent:
        for count in args.counts:
            for progress in (False, True):
                run(args.binary, count, progress, sent)


if __name__ == "__main__":
    main()
