"""The examples of docs/testing.md run as written against this build: the
headless host's lines give the answers shown, and the Node and Python test
files pass with their clients.
    testing_doc_test.py SOURCE_DIR HYBRID_APP [NODE]"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

SOURCE, HYBRID_APP = (os.path.abspath(a) for a in sys.argv[1:3])
NODE = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].endswith("NOTFOUND") else None
del sys.argv[1:]


def block(language, first_line):
    """The fenced block of `language` whose first line holds `first_line`."""
    with open(os.path.join(SOURCE, "docs", "testing.md"), encoding="utf-8") as f:
        text = f.read()
    for found in re.finditer(r"^```" + language + r"\n(.*?)^```$", text, re.S | re.M):
        if first_line in found.group(1).split("\n", 1)[0]:
            return found.group(1)
    raise AssertionError(f"no {language} block starting with {first_line!r} in docs/testing.md")


class TestingDoc(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.work = self.dir.name
        self.env = dict(os.environ, TRAVINE_HYBRID_APP=HYBRID_APP,
                        PATH=os.path.dirname(HYBRID_APP) + os.pathsep + os.environ.get("PATH", ""))

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_headless_lines_answer_as_shown(self):
        script = block("sh", "hybrid-app --headless")
        command, shown = script.split("\nEOF\n", 1)
        expected = [line[2:] for line in shown.splitlines() if line.startswith("# ")]
        done = subprocess.run(["bash", "-c", command + "\nEOF\n"], capture_output=True, text=True, env=self.env,
                              cwd=self.work, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        got = done.stdout.splitlines()
        self.assertEqual(len(got), len(expected), done.stdout)
        for line, want in zip(got, expected):
            # The sandbox is a fresh temporary folder in every run.
            pattern = re.escape(want).replace(re.escape("/tmp/tmp.x1"), r"/[^\"]+")
            self.assertRegex(line, "^" + pattern + "$")

    def test_the_python_example_passes(self):
        self.write("tests/test_app.py", block("python", "tests/test_app.py"))
        env = dict(self.env, PYTHONPATH=os.path.join(SOURCE, "clients", "python"))
        done = subprocess.run([sys.executable, "-m", "unittest", "discover", "-s", "tests"], capture_output=True,
                              text=True, env=env, cwd=self.work, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Ran 2 tests", done.stderr)

    @unittest.skipUnless(NODE, "node is not installed")
    def test_the_node_example_passes(self):
        self.write("tests/app.test.mjs", block("js", "tests/app.test.mjs"))
        # As `npm install travine` would lay it out.
        os.makedirs(os.path.join(self.work, "node_modules"))
        os.symlink(os.path.join(SOURCE, "web"), os.path.join(self.work, "node_modules", "travine"))
        done = subprocess.run([NODE, "--test", "tests/"], capture_output=True, text=True, env=self.env,
                              cwd=self.work, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("# pass 2", done.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
