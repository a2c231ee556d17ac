#!/usr/bin/python3
"""`travine matrix` on this build: every cell's screenshot has its device's
size, orientation and appearance, the grid shows every cell, and a baseline
run catches a planted pixel change (and passes an identical run).
    matrix_test.py BUILD_DIR"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
TRAVINE = os.path.join(BUILD or "", "bin", "travine")
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "matrix_app")

# The device profiles' points, and the fixture page's flat colours.
SIZES = {"phone-portrait": (390, 844), "phone-landscape": (844, 390), "pad-portrait": (1024, 1366),
         "pad-landscape": (1366, 1024), "window": (1024, 768)}
BACKGROUND = {"light": (250, 250, 240), "dark": (20, 24, 40)}
MARK = (0, 128, 255)  # the fixture's square at 40,200 (40 x 40 points)
CELLS = [f"{d}-{o}-{a}" for d in ("phone", "pad") for o in ("portrait", "landscape") for a in ("light", "dark")] + \
    ["window-light", "window-dark"]


def matrix(*args):
    # In the scratch folder, where the default --out would go.
    done = subprocess.run([TRAVINE, "matrix", *args], capture_output=True, text=True, cwd=Matrix.work, timeout=600)
    return done.returncode, done.stdout + done.stderr


def report(out):
    with open(os.path.join(out, "matrix.json"), encoding="utf-8") as f:
        return {c["cell"]: c for c in json.load(f)["cells"]}


def background_point(size):
    # Away from the status bar, the text, the square and the home indicator.
    return int(size[0] * 0.6), int(size[1] * 0.6)


def near(a, b, slack=2):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


class Matrix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="matrix-test-")
        cls.out = os.path.join(cls.work, "accepted")
        cls.status, cls.log = matrix(FIXTURE, "--out", cls.out)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def folder(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        return path

    def app_copy(self, name):
        path = self.folder(name)
        shutil.copytree(FIXTURE, path)
        return path

    def test_every_cell_has_its_device_size_orientation_and_appearance(self):
        self.assertEqual(self.status, 0, self.log)
        cells = report(self.out)
        self.assertEqual(list(cells), CELLS)
        for name in CELLS:
            with self.subTest(cell=name):
                appearance = name.rsplit("-", 1)[1]
                size = SIZES[name.rsplit("-", 1)[0]]
                self.assertEqual(cells[name]["status"], 0)
                with Image.open(os.path.join(self.out, name + ".png")) as shot:
                    im = shot.convert("RGB")
                self.assertEqual(im.size, size)
                self.assertEqual(cells[name]["size"], list(size))
                self.assertEqual(im.getpixel(background_point(size)), BACKGROUND[appearance])
                # At one pixel per point: the square is where the page put it.
                self.assertEqual(im.getpixel((60, 220)), MARK)
                self.assertTrue(os.path.isfile(os.path.join(self.out, "logs", name + ".log")))

    def test_the_grid_shows_every_cell_at_half_size(self):
        self.assertEqual(self.status, 0, self.log)
        cells = report(self.out)
        with Image.open(os.path.join(self.out, "grid.png")) as shot:
            grid = shot.convert("RGB")
        boxes = []
        for name, cell in cells.items():
            with self.subTest(cell=name):
                x, y, w, h = cell["grid"]
                self.assertEqual((w, h), (round(cell["size"][0] / 2), round(cell["size"][1] / 2)))
                self.assertLessEqual(x + w, grid.width)
                self.assertLessEqual(y + h, grid.height)
                bx, by = background_point((w, h))
                self.assertTrue(near(grid.getpixel((x + bx, y + by)), BACKGROUND[name.rsplit("-", 1)[1]]))
                self.assertTrue(near(grid.getpixel((x + 30, y + 110)), MARK, 8))
                boxes.append((x, y, x + w, y + h))
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                self.assertFalse(a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3], f"{a} overlaps {b}")

    def test_the_page_links_every_cell(self):
        self.assertEqual(self.status, 0, self.log)
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        for name in CELLS:
            self.assertIn(f'src="{name}.png"', page)
        self.assertIn('href="grid.png"', page)

    def test_an_identical_run_matches_its_baseline(self):
        self.assertEqual(self.status, 0, self.log)
        out = self.folder("again")
        status, log = matrix(FIXTURE, "--out", out, "--baseline", self.out)
        self.assertEqual(status, 0, log)
        self.assertFalse(os.path.exists(os.path.join(out, "diff")))
        self.assertTrue(all(c["changedPixels"] == 0 for c in report(out).values()))

    def test_a_pixel_planted_in_the_page_fails_every_cell_with_a_diff(self):
        self.assertEqual(self.status, 0, self.log)
        app = self.app_copy("planted-app")
        index = os.path.join(app, "web", "index.html")
        with open(index, encoding="utf-8") as f:
            text = f.read()
        dot = '<div style="position:absolute;left:150px;top:300px;width:1px;height:1px;background:rgb(255,0,0)"></div>'
        with open(index, "w", encoding="utf-8") as f:
            f.write(text.replace("</body>", dot + "\n</body>"))
        out = self.folder("planted")
        status, log = matrix(app, "--out", out, "--baseline", self.out)
        self.assertEqual(status, 3, log)
        cells = report(out)
        for name in CELLS:
            with self.subTest(cell=name):
                self.assertEqual(cells[name]["changedPixels"], 1)
                self.assertIn(name, log)
                with Image.open(os.path.join(out, "diff", name + ".png")) as diff:
                    self.assertEqual(diff.convert("RGB").getpixel((150, 300)), (255, 0, 0))
                    self.assertNotEqual(diff.convert("RGB").getpixel((151, 300)), (255, 0, 0))

    def test_the_threshold_decides_how_many_changed_pixels_differ(self):
        self.assertEqual(self.status, 0, self.log)
        # The baseline's pad, held sideways in the dark, gets a 4 x 4 block.
        baseline = self.folder("edited-baseline")
        shutil.copytree(self.out, baseline)
        path = os.path.join(baseline, "pad-landscape-dark.png")
        with Image.open(path) as shot:
            im = shot.convert("RGB")
        for x in range(700, 704):
            for y in range(500, 504):
                im.putpixel((x, y), (21, 24, 40))  # one step in one channel
        im.save(path)
        pixels = 1366 * 1024
        cases = [  # flags, status, diff written
            ([], 3, True),
            (["--tolerance", "1"], 0, False),  # a step of 1 is within the tolerance
            (["--threshold", f"{100 * 15 / pixels:.6f}"], 3, True),  # 16 changed > 15 allowed
            (["--threshold", f"{100 * 16 / pixels:.6f}"], 0, False),
        ]
        for flags, expected, diff in cases:
            with self.subTest(flags=flags):
                out = self.folder("threshold")
                status, log = matrix(FIXTURE, "--out", out, "--cells", "pad-landscape-dark", "--baseline",
                                     baseline, *flags)
                self.assertEqual(status, expected, log)
                cell = report(out)["pad-landscape-dark"]
                self.assertEqual(cell["changedPixels"], 0 if "--tolerance" in flags else 16)
                self.assertEqual(os.path.isfile(os.path.join(out, "diff", "pad-landscape-dark.png")), diff)
                if diff:
                    self.assertIn("16 of 1398784 pixels changed within 700,500-704,504", log)

    def test_page_tests_run_in_every_chosen_cell_and_a_failure_fails_the_matrix(self):
        out = self.folder("tests")
        status, log = matrix(FIXTURE, "--tests", "--cells", "phone,window-dark", "--out", out)
        self.assertEqual(status, 0, log)
        cells = report(out)
        self.assertEqual(list(cells), [n for n in CELLS if n.startswith("phone") or n == "window-dark"])
        for name in cells:
            with open(os.path.join(out, "logs", name + ".log"), encoding="utf-8") as f:
                self.assertIn("travine test: 2 passed, 0 failed", f.read())
        app = self.app_copy("upright-app")
        with open(os.path.join(app, "tests", "upright.test.mjs"), "w", encoding="utf-8") as f:
            f.write("import { assert, test } from '/__travine_test__/harness.mjs';\n"
                    "test('held upright', () => assert(innerHeight > innerWidth, 'held sideways'));\n")
        out = self.folder("upright")
        status, log = matrix(app, "--tests", "--cells", "phone-light", "--out", out)
        self.assertEqual(status, 1, log)
        cells = report(out)
        self.assertEqual(cells["phone-portrait-light"]["status"], 0)
        self.assertEqual(cells["phone-landscape-light"]["status"], 1)
        self.assertIn("failed: phone-landscape-light", log)
        # Its screenshot is still taken, as the run ends.
        self.assertTrue(os.path.isfile(os.path.join(out, "phone-landscape-light.png")))

    def test_the_command_lists_it_and_its_help_says_what_it_writes(self):
        done = subprocess.run([TRAVINE, "--help"], capture_output=True, text=True)
        self.assertIn("  matrix ", done.stdout)
        done = subprocess.run([TRAVINE, "matrix", "--help"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0)
        for text in ("usage: travine matrix", "--baseline DIR", "--threshold PERCENT", "grid.png", "Exit status"):
            self.assertIn(text, done.stdout)

    def test_bad_requests_are_refused_before_any_run(self):
        stray = self.folder("stray")
        os.makedirs(stray)
        open(os.path.join(stray, "notes.txt"), "w").close()
        cases = [
            (["--cells", "phone-sideways"], "no cell 'phone-sideways'"),
            (["--out", stray], "holds no earlier matrix"),
            (["--baseline", self.out, "--out", self.out], "the same folder"),
            (["--baseline", os.path.join(self.work, "none")], "no baseline folder"),
            (["--threshold", "101"], "--threshold must be"),
        ]
        for flags, message in cases:
            with self.subTest(flags=flags):
                status, log = matrix(FIXTURE, *flags)
                self.assertEqual(status, 1, log)
                self.assertIn(message, log)
        self.assertTrue(os.path.isfile(os.path.join(stray, "notes.txt")))
        status, log = matrix(os.path.join(FIXTURE, "web"), "--tests")
        self.assertEqual(status, 1, log)
        self.assertIn("--tests needs one", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
