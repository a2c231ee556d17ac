#!/usr/bin/env python3
"""The notes app driven by a standard WebDriver client (Selenium) through the
web engine's own WebDriver server, WebKitWebDriver, with the bridge and the
plugins live.

    test_notes.py HYBRID_APP_DESKTOP

Run it on a display (xvfb-run -a ... in CI). Exits 77 (skipped) when the
server or the client is not installed, except under CI, where that fails.
"""
import os
import shutil
import sys
import tempfile
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:
    webdriver = None

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("HYBRID_APP_DESKTOP", "")
DRIVER = shutil.which("WebKitWebDriver")


def session(sandbox, *flags):
    """A WebDriver session on the app: the binary, --automation and the app's own flags."""
    options = Options()
    options.binary_location = BINARY
    # The name the app gives the session; the server checks it.
    options.set_capability("browserName", "hybrid-app")
    for flag in ("--automation", "--page", os.path.join(HERE, "app"), "--sandbox", sandbox, *flags):
        options.add_argument(flag)
    return webdriver.WebKitGTK(executable_path=DRIVER, options=options)


class NotesTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = tempfile.mkdtemp(prefix="webdriver-notes-")
        self.driver = session(self.sandbox, "--sheets", "complete")
        self.wait = WebDriverWait(self.driver, 20)
        # The page sets its title from App.getInfo once the bridge answers.
        self.wait.until(lambda d: d.find_element(By.ID, "title").text == "WebDriver Notes")

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.sandbox, ignore_errors=True)

    def test_typing_and_clicking_reach_the_plugins(self):
        note = self.driver.find_element(By.ID, "note")
        note.send_keys("milk and eggs")
        self.driver.find_element(By.ID, "save").click()
        saved = self.driver.find_element(By.ID, "saved")
        self.wait.until(lambda d: saved.get_attribute("data-state") == "saved")
        self.assertEqual(saved.text, "milk and eggs")
        # The Filesystem plugin wrote it into the app's container.
        with open(os.path.join(self.sandbox, "Documents", "notes", "note.txt")) as f:
            self.assertEqual(f.read(), "milk and eggs")

    def test_the_simulated_keyboard_answers_focus(self):
        self.driver.find_element(By.ID, "note").click()
        keyboard = self.driver.find_element(By.ID, "keyboard")
        self.wait.until(lambda d: keyboard.text == "keyboard up")
        self.assertGreater(float(keyboard.get_attribute("data-height")), 0)

    def test_the_share_sheet_is_answered_by_the_sheet_policy(self):
        self.driver.find_element(By.ID, "note").send_keys("to share")
        self.driver.find_element(By.ID, "share").click()
        status = self.driver.find_element(By.ID, "status")
        self.wait.until(lambda d: status.text.startswith("shared"))

    def test_scripts_and_screenshots(self):
        self.assertEqual(self.driver.execute_script("return typeof window.Travine"), "object")
        info = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.Travine.Plugins.App.getInfo().then(done, (e) => done(String(e)));")
        self.assertEqual(info["id"], "com.example.webdriver-notes")
        png = self.driver.get_screenshot_as_png()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    missing = [what for what, ok in (("WebKitWebDriver (webkit2gtk-driver)", DRIVER),
                                    ("selenium (python3-selenium)", webdriver)) if not ok]
    if missing:
        print("missing: " + ", ".join(missing) + "; scripts/deps.sh --desktop installs them", file=sys.stderr)
        sys.exit(1 if os.environ.get("CI") else 77)
    unittest.main()
