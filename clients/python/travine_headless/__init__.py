"""A client for the headless host's JSON-lines protocol.

Starts `hybrid-app --headless` as a child process, makes calls, sends
controls, streams events and moves the virtual clock, all with asyncio:

    async with await Host.start(clock="virtual") as app:
        info = await app.call("App", "getInfo")
        async with app.listen("App", "appStateChange") as changes:
            await app.control("appState", state="background")
            print(await changes.next())
"""

from __future__ import annotations

import asyncio
import json
import os
import shutil
from pathlib import Path
from typing import Any, AsyncIterator, Optional

__all__ = ["Host", "TravineError", "ControlError", "ProtocolError", "find_binary"]

# Lines may be as long as the host allows (a whole-file "readFile" answer).
_LINE_LIMIT = 256 * 1024 * 1024 + 1024


class TravineError(Exception):
    """A call the host rejected: its message, and its code and data when given."""

    def __init__(self, message: str, code: Optional[str] = None, data: Any = None):
        super().__init__(message)
        self.message = message
        self.code = code
        self.data = data

    def __repr__(self) -> str:
        return f"TravineError({self.message!r}, code={self.code!r})"


class ControlError(Exception):
    """A control the host answered with an error."""

    def __init__(self, control: str, message: str):
        super().__init__(f"{control}: {message}")
        self.control = control
        self.message = message


class ProtocolError(Exception):
    """The host refused a line, or ended while an answer was still awaited."""


def find_binary(binary: Optional[str] = None) -> str:
    """The runtime: the argument, $TRAVINE_HYBRID_APP, hybrid-app on PATH, or a build tree."""
    for candidate in (binary, os.environ.get("TRAVINE_HYBRID_APP")):
        if candidate:
            return candidate
    found = shutil.which("hybrid-app")
    if found:
        return found
    here = Path(__file__).resolve()
    for parent in here.parents:
        built = parent / "build" / "bin" / "hybrid-app"
        if built.is_file():
            return str(built)
    raise FileNotFoundError("hybrid-app not found: pass binary=, set TRAVINE_HYBRID_APP or put it on PATH")


class _Stream:
    """The answers or events of one id, as an async iterator."""

    def __init__(self, host: "Host", key: Any):
        self._host = host
        self._key = key
        self._queue: asyncio.Queue = asyncio.Queue()

    def __aiter__(self) -> "_Stream":
        return self

    async def __anext__(self) -> Any:
        item = await self._queue.get()
        if item is _END:
            raise StopAsyncIteration
        if isinstance(item, BaseException):
            raise item
        return item

    async def next(self, timeout: Optional[float] = None) -> Any:
        """The next item; StopAsyncIteration at the end, TimeoutError after `timeout` seconds."""
        return await asyncio.wait_for(self.__anext__(), timeout)


_END = object()


class Listener(_Stream):
    """The events of one listener (`addListener`), removed on exit."""

    def __init__(self, host: "Host", plugin: str, event_name: str, page: int):
        super().__init__(host, None)
        self.plugin = plugin
        self.event_name = event_name
        self.page = page
        self.listener_id: Optional[str] = None

    async def __aenter__(self) -> "Listener":
        result = await self._host.call(self.plugin, "addListener", {"eventName": self.event_name}, page=self.page)
        self.listener_id = str(result["listenerId"])
        self._key = (self.page, self.listener_id)
        self._host._listeners[self._key] = self
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self._host._listeners.pop(self._key, None)
        if self._host.running:
            await self._host.call(self.plugin, "removeListener", {"listenerId": self.listener_id}, page=self.page)


class Host:
    """One headless host process."""

    def __init__(self, process: asyncio.subprocess.Process):
        self._process = process
        self._next_id = 0
        self._calls: dict = {}
        self._controls: dict = {}
        self._listeners: dict = {}
        self._dom_events: list = []
        self._dom_waiters: list = []
        self.refused: list = []
        self._reader = asyncio.ensure_future(self._read())

    @classmethod
    async def start(
        cls,
        *,
        binary: Optional[str] = None,
        bundle: Optional[str] = None,
        config: Optional[str] = None,
        info: Optional[str] = None,
        sandbox: Optional[str] = None,
        device: Optional[str] = None,
        clock: str = "virtual",
        args: tuple = (),
        env: Optional[dict] = None,
        stderr: Any = None,
    ) -> "Host":
        """Starts the host: `bundle` is an app's folder (Info.plist, config.json), or none for the shipped app."""
        argv = [find_binary(binary), "--headless", "--clock", clock]
        for flag, value in (("--bundle", bundle), ("--config", config), ("--info", info),
                            ("--sandbox", sandbox), ("--device", device)):
            if value is not None:
                argv += [flag, str(value)]
        argv += list(args)
        process = await asyncio.create_subprocess_exec(
            *argv, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
            stderr=stderr if stderr is not None else asyncio.subprocess.DEVNULL,
            env=env, limit=_LINE_LIMIT)
        return cls(process)

    async def __aenter__(self) -> "Host":
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()

    @property
    def running(self) -> bool:
        return self._process.returncode is None and not self._reader.done()

    def _id(self) -> int:
        self._next_id += 1
        return self._next_id

    def _send(self, message: dict) -> None:
        if self._process.stdin is None or self._process.stdin.is_closing():
            raise ProtocolError("the host's input is closed")
        self._process.stdin.write(json.dumps(message, ensure_ascii=False).encode() + b"\n")

    async def call(self, plugin: str, method: str, options: Optional[dict] = None, *, page: int = 0) -> Any:
        """Calls a plugin method; the resolved value (None without data), or raises TravineError."""
        stream = self.call_stream(plugin, method, options, page=page)
        try:
            return await stream.__anext__()
        except StopAsyncIteration:
            return None
        finally:
            self._calls.pop(stream._key, None)

    def call_stream(self, plugin: str, method: str, options: Optional[dict] = None, *, page: int = 0) -> _Stream:
        """A call answered several times (a "callback" method such as "watch"): each answer in turn,
        ending at an answer without data."""
        call_id = self._id()
        # Ids are unique over every page, so a refusal (which names no page) finds its call.
        stream = _Stream(self, call_id)
        stream.call_id = call_id
        self._calls[stream._key] = stream
        message = {"id": call_id, "plugin": plugin, "method": method, "options": options or {}}
        if page:
            message["page"] = page
        self._send(message)
        return stream

    async def control(self, name: str, **fields: Any) -> dict:
        """Sends a control; its reply without "control" and "ok", or raises ControlError."""
        control_id = self._id()
        future = asyncio.get_running_loop().create_future()
        self._controls[control_id] = future
        self._send({"control": name, "id": control_id, **fields})
        reply = await future
        if "error" in reply:
            raise ControlError(name, reply["error"])
        return {k: v for k, v in reply.items() if k not in ("control", "ok", "id")}

    async def advance_clock(self, seconds: float) -> float:
        """Moves the virtual clock; the clock's new time."""
        return (await self.control("advanceClock", seconds=seconds))["clock"]

    async def sync(self) -> None:
        await self.control("sync")

    async def inspect(self) -> dict:
        return (await self.control("inspect"))["result"]

    def listen(self, plugin: str, event_name: str, *, page: int = 0) -> Listener:
        """`async with host.listen("App", "appStateChange") as events:` then `await events.next()`
        or `async for data in events`; each item is the event's data (None without data)."""
        return Listener(self, plugin, event_name, page)

    async def dom_event(self, name: Optional[str] = None, timeout: Optional[float] = None) -> dict:
        """The next DOM event fired in the page (of that name), as its line."""
        async def wait() -> dict:
            while True:
                for i, line in enumerate(self._dom_events):
                    if name is None or line.get("domEvent") == name:
                        return self._dom_events.pop(i)
                future = asyncio.get_running_loop().create_future()
                self._dom_waiters.append(future)
                await future
        return await asyncio.wait_for(wait(), timeout)

    async def close(self, timeout: float = 10.0) -> int:
        """Ends input and waits for the host to exit; its exit status."""
        if self._process.stdin is not None and not self._process.stdin.is_closing():
            self._process.stdin.close()
        try:
            status = await asyncio.wait_for(self._process.wait(), timeout)
        except asyncio.TimeoutError:
            self._process.kill()
            status = await self._process.wait()
        await asyncio.gather(self._reader, return_exceptions=True)
        return status

    def _dispatch(self, line: dict) -> None:
        if "control" in line:
            future = self._controls.pop(line.get("id"), None)
            if future is not None and not future.done():
                future.set_result(line)
            return
        page = line.get("page", 0)
        if "event" in line:
            listener = self._listeners.get((page, str(line.get("listenerId"))))
            if listener is not None:
                listener._queue.put_nowait(line.get("data"))
            return
        if "domEvent" in line:
            self._dom_events.append(line)
            waiters, self._dom_waiters = self._dom_waiters, []
            for w in waiters:
                if not w.done():
                    w.set_result(None)
            return
        if "script" in line:
            return
        stream = self._calls.get(line.get("id")) if "id" in line else None
        if "error" in line:
            if stream is not None:
                stream._queue.put_nowait(ProtocolError(line["error"]))
            else:
                self.refused.append(line["error"])
            return
        if stream is None:
            return
        if "reject" in line:
            r = line["reject"] or {}
            stream._queue.put_nowait(TravineError(r.get("message", ""), r.get("code"), r.get("data")))
            stream._queue.put_nowait(_END)
        elif "resolve" in line:
            if line["resolve"] is None:
                stream._queue.put_nowait(_END)
            else:
                stream._queue.put_nowait(line["resolve"])

    async def _read(self) -> None:
        assert self._process.stdout is not None
        try:
            while True:
                raw = await self._process.stdout.readline()
                if not raw:
                    break
                try:
                    line = json.loads(raw)
                except ValueError:
                    # A streamed answer cut short by a read failure; its rejection follows.
                    continue
                if isinstance(line, dict):
                    self._dispatch(line)
        finally:
            ended = ProtocolError("the host ended before it answered")
            for stream in list(self._calls.values()):
                stream._queue.put_nowait(ended)
            for future in self._controls.values():
                if not future.done():
                    future.set_exception(ended)
            for listener in self._listeners.values():
                listener._queue.put_nowait(_END)
            for w in self._dom_waiters:
                if not w.done():
                    w.set_exception(ended)
