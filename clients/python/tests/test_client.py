"""The Python client against the real headless host (TRAVINE_HYBRID_APP names it)."""

import asyncio
import os
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from travine_headless import ControlError, Host, ProtocolError, TravineError  # noqa: E402


class ClientTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sandbox = tempfile.TemporaryDirectory()
        self.host = await Host.start(sandbox=self.sandbox.name, clock="virtual")

    async def asyncTearDown(self):
        status = await self.host.close()
        self.sandbox.cleanup()
        self.assertEqual(status, 0)

    async def test_calls_resolve_with_data_without_data_and_reject_with_a_code(self):
        info = await self.host.call("App", "getInfo")
        self.assertEqual(set(info), {"name", "id", "build", "version"})
        written = await self.host.call("Filesystem", "writeFile",
                                       {"path": "a.txt", "directory": "DOCUMENTS", "data": "hi", "encoding": "utf8"})
        self.assertTrue(written["uri"].startswith("file:///"))
        self.assertIsNone(await self.host.call("App", "removeAllListeners"))
        self.assertEqual(await self.host.call("Filesystem", "readFile",
                                              {"path": "a.txt", "directory": "DOCUMENTS", "encoding": "utf8"}),
                         {"data": "hi"})
        with self.assertRaises(TravineError) as caught:
            await self.host.call("Filesystem", "readFile", {"path": "missing.txt", "directory": "DOCUMENTS"})
        self.assertEqual(caught.exception.code, "ZR-PLUG-FILE-0008")
        with self.assertRaises(TravineError) as caught:
            await self.host.call("Nope", "x")
        self.assertEqual(caught.exception.code, "UNIMPLEMENTED")

    async def test_calls_in_flight_get_their_own_answers(self):
        paths = [f"f{i}.txt" for i in range(50)]
        await asyncio.gather(*(self.host.call("Filesystem", "writeFile",
                                              {"path": p, "directory": "DOCUMENTS", "data": p, "encoding": "utf8"})
                               for p in paths))
        answers = await asyncio.gather(*(self.host.call("Filesystem", "readFile",
                                                        {"path": p, "directory": "DOCUMENTS", "encoding": "utf8"})
                                         for p in paths))
        self.assertEqual([a["data"] for a in answers], paths)

    async def test_controls_events_and_the_virtual_clock(self):
        async with self.host.listen("App", "appStateChange") as changes:
            await self.host.control("appState", state="background")
            self.assertEqual(await changes.next(timeout=10), {"isActive": False})
            await self.host.control("appState", state="active")
            self.assertEqual(await changes.next(timeout=10), {"isActive": True})
        self.assertEqual((await self.host.inspect())["applicationState"], "active")
        before = (await self.host.inspect())["clock"]
        self.assertAlmostEqual(await self.host.advance_clock(1.5), before + 1.5)
        with self.assertRaises(ControlError) as caught:
            await self.host.control("appState", state="asleep")
        self.assertEqual(caught.exception.control, "appState")

    async def test_dom_events_reach_the_client(self):
        await self.host.control("statusBarTap")
        event = await self.host.dom_event("statusTap", timeout=10)
        self.assertEqual(event["target"], "window")

    async def test_a_callback_method_streams_until_its_end(self):
        watch = self.host.call_stream("Filesystem", "watch", {"path": "", "directory": "DOCUMENTS"})
        self.assertEqual((await watch.next(timeout=10))["kind"], "ready")
        await self.host.call("Filesystem", "stopWatch", {"id": str(watch.call_id)})
        with self.assertRaises(StopAsyncIteration):
            await watch.next(timeout=10)

    async def test_a_refused_line_rejects_its_call(self):
        with self.assertRaises(ProtocolError):
            await self.host.call("App", "getInfo", page=7)


class EndTest(unittest.IsolatedAsyncioTestCase):
    async def test_a_host_that_ends_fails_the_waiting_call(self):
        with tempfile.TemporaryDirectory() as sandbox:
            host = await Host.start(sandbox=sandbox)
            waiting = asyncio.ensure_future(host.call("Share", "share", {"text": "x"}))
            await asyncio.sleep(0)
            host._process.kill()
            with self.assertRaises(ProtocolError):
                await asyncio.wait_for(waiting, 10)
            await host.close()


if __name__ == "__main__":
    unittest.main()
