"""travine matrix: an app's page on every device, orientation and appearance at
once, each cell a desktop run of its own under a virtual display of its own,
with a screenshot per cell, a grid of them, an HTML page and, against an
accepted run, a pixel comparison. Loaded by the `travine` command."""
import concurrent.futures
import html
import json
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEVICES = ("phone", "pad", "window")
ORIENTATIONS = ("portrait", "landscape")
APPEARANCES = ("light", "dark")
# Larger than the largest device (the pad held either way, 1366 points, and
# the host's margins), so no cell is drawn scaled down to fit.
SCREEN = "1600x1600x24"
# A pixel counts as changed when one of its channels moved by more than
# TOLERANCE; a cell differs when more than THRESHOLD of its pixels changed.
DEFAULT_TOLERANCE = 0
DEFAULT_THRESHOLD = 0.0
GRID_SCALE = 0.5
STATUS_BAR_TIME = "12:00"
# Exit statuses beyond the command's own 1 (a step failed) and 2 (usage).
EXIT_DIFFERS = 3
OUTPUT_FILES = ("index.html", "grid.png", "matrix.json")
SYSTEM_PYTHON = "/usr/bin/python3"

DESCRIPTION = f"""Run the app's page (or with --tests its page tests) on the phone and the pad, each
held both ways and in both appearances, and in the desktop window device in both
appearances: every cell at once, each an unattended desktop run under a virtual
display of its own ({SCREEN.rsplit('x', 1)[0]}), ending with a screenshot.
OUT gets CELL.png per cell, grid.png (all of them at {GRID_SCALE:g} scale), index.html,
matrix.json and logs/CELL.log. Cells are named DEVICE-ORIENTATION-APPEARANCE
(phone-portrait-light, ...), the window's DEVICE-APPEARANCE (window-dark).

With --baseline, each cell is compared pixel by pixel with the same cell of an
accepted run (an earlier OUT); a cell that differs beyond --threshold gets
OUT/diff/CELL.png, its changed pixels in red.

Arguments after `--` go to every cell's runtime, as in `travine matrix DIR -- --sheets complete`.

Exit status: 0 when every cell ended with status 0 (and matches the baseline),
1 when a cell's run failed or left no screenshot, 3 when every run ended well
but a cell differs from the baseline, 2 for bad usage."""


class Cell:
    def __init__(self, device, orientation, appearance):
        self.device, self.orientation, self.appearance = device, orientation, appearance
        self.name = "-".join(p for p in (device, orientation, appearance) if p)
        self.status = None
        self.seconds = None
        self.size = None
        self.error = None
        self.changed = None  # pixels beyond the tolerance, against the baseline
        self.diff = None  # the diff image's name, when the cell differs
        self.grid = None  # x, y, width, height of its tile in grid.png

    def flags(self):
        flags = ["--device", self.device, "--appearance", self.appearance]
        if self.orientation:
            flags += ["--orientation", self.orientation]
        return flags

    def report(self):
        out = {"cell": self.name, "device": self.device, "orientation": self.orientation,
               "appearance": self.appearance, "status": self.status,
               "seconds": round(self.seconds, 2) if self.seconds is not None else None,
               "screenshot": self.name + ".png" if self.size else None,
               "size": list(self.size) if self.size else None}
        if self.grid:
            out["grid"] = list(self.grid)
        if self.error:
            out["error"] = self.error
        if self.changed is not None:
            out["changedPixels"] = self.changed
            out["diff"] = self.diff
        return out


def all_cells():
    cells = [Cell(d, o, a) for d in ("phone", "pad") for o in ORIENTATIONS for a in APPEARANCES]
    return cells + [Cell("window", None, a) for a in APPEARANCES]


def add_arguments(p):
    p.description = DESCRIPTION
    p.add_argument("dir", metavar="DIR", nargs="?", default=".", help="the app's folder, or a page folder with index.html (default: this folder)")
    p.add_argument("-o", "--out", metavar="OUT", default="travine-matrix",
                   help="where the screenshots, grid and page go (default: ./travine-matrix)")
    p.add_argument("--tests", action="store_true",
                   help="run the app's page tests (tests/*.test.mjs) in every cell, as `travine test` does")
    p.add_argument("--baseline", metavar="DIR", help="an accepted run's OUT to compare every cell with")
    p.add_argument("--threshold", type=float, default=DEFAULT_THRESHOLD, metavar="PERCENT",
                   help="the share of a cell's pixels that may change before it differs "
                        f"(default: {DEFAULT_THRESHOLD:g}, any changed pixel)")
    p.add_argument("--tolerance", type=int, default=DEFAULT_TOLERANCE, metavar="0-255",
                   help="how far a channel may move before its pixel counts as changed "
                        f"(default: {DEFAULT_TOLERANCE})")
    p.add_argument("--cells", metavar="CELL,...",
                   help="only these cells, by name or by part (pad, dark, phone-landscape; default: all)")
    p.add_argument("-j", "--jobs", type=int, metavar="N", help="cells run at once (default: all of them)")
    p.add_argument("--timeout", type=float, default=120, metavar="SECONDS",
                   help="end a cell's run as failed after this long (default: 120)")


# ---------------------------------------------------------------- images

def need_pil(cli):
    """The imaging library (python3-pil); a python3 of one's own may lack it
    where the system's has it, so the command is run again with the system's."""
    try:
        import PIL  # noqa: F401
        return
    except ImportError:
        pass
    marker = "TRAVINE_MATRIX_SYSTEM_PYTHON"
    if (not os.environ.get(marker) and os.access(SYSTEM_PYTHON, os.X_OK)
            and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON)):
        script = os.path.realpath(sys.argv[0])
        os.execve(SYSTEM_PYTHON, [SYSTEM_PYTHON, script, *sys.argv[1:]], dict(os.environ, **{marker: "1"}))
    raise cli.Failure("the matrix needs the imaging library python3-pil: sudo apt-get install python3-pil")


def changed_mask(current, baseline, tolerance):
    """A mask (L) of the pixels of `current` that differ from `baseline` by more
    than `tolerance` in some channel; outside the baseline every pixel differs."""
    from PIL import Image, ImageChops
    width, height = max(current.width, baseline.width), max(current.height, baseline.height)
    a = Image.new("RGB", (width, height))
    a.paste(current.convert("RGB"))
    b = Image.new("RGB", (width, height))
    b.paste(baseline.convert("RGB"))
    r, g, bl = ImageChops.difference(a, b).split()
    most = ImageChops.lighter(ImageChops.lighter(r, g), bl)
    mask = most.point(lambda v: 255 if v > tolerance else 0)
    if current.size != baseline.size:
        outside = Image.new("L", (width, height), 255)
        outside.paste(0, (0, 0, min(current.width, baseline.width), min(current.height, baseline.height)))
        mask = ImageChops.lighter(mask, outside)
    return mask


def diff_image(current, mask):
    """The cell faded to grey with its changed pixels in red."""
    from PIL import Image
    base = Image.new("RGB", mask.size, (255, 255, 255))
    base.paste(current.convert("L").convert("RGB"))
    faded = Image.blend(base, Image.new("RGB", mask.size, (255, 255, 255)), 0.6)
    faded.paste((255, 0, 0), mask=mask)
    return faded


def compare(cell, out, baseline, tolerance, threshold):
    from PIL import Image
    accepted = os.path.join(baseline, cell.name + ".png")
    if not os.path.isfile(accepted):
        cell.error = f"no {cell.name}.png in the baseline {baseline}"
        return False
    with Image.open(os.path.join(out, cell.name + ".png")) as current, Image.open(accepted) as old:
        mask = changed_mask(current, old, tolerance)
        cell.changed = mask.histogram()[255]
        pixels = mask.width * mask.height
        if cell.changed <= threshold / 100 * pixels and current.size == old.size:
            return True
        os.makedirs(os.path.join(out, "diff"), exist_ok=True)
        cell.diff = f"diff/{cell.name}.png"
        diff_image(current, mask).save(os.path.join(out, cell.diff))
        box = mask.getbbox()
        where = f" within {box[0]},{box[1]}-{box[2]},{box[3]}" if box else ""
        sizes = "" if current.size == old.size else f"; size {current.width}x{current.height}, was {old.width}x{old.height}"
        cell.error = f"{cell.changed} of {pixels} pixels changed{where}{sizes}"
        return False


def write_grid(cells, out):
    """All cells at GRID_SCALE: a row per device, a column per orientation and
    appearance, each with its name and status under it."""
    from PIL import Image, ImageDraw
    columns = [(o, a) for o in ORIENTATIONS for a in APPEARANCES]
    rows = [d for d in DEVICES if any(c.device == d for c in cells)]
    place = {}
    for c in cells:
        col = columns.index((c.orientation, c.appearance)) if c.orientation else APPEARANCES.index(c.appearance)
        place[c.name] = (rows.index(c.device), col)
    tiles = {}
    for c in cells:
        if c.size:
            with Image.open(os.path.join(out, c.name + ".png")) as im:
                tiles[c.name] = im.convert("RGB").resize(
                    (max(1, round(im.width * GRID_SCALE)), max(1, round(im.height * GRID_SCALE))), Image.LANCZOS)
        else:
            tiles[c.name] = None
    gap, label = 16, 28
    missing = (200, 120)
    widths, heights = [0] * len(columns), [0] * len(rows)
    for c in cells:
        r, col = place[c.name]
        w, h = tiles[c.name].size if tiles[c.name] else missing
        widths[col] = max(widths[col], w)
        heights[r] = max(heights[r], h)
    used = [i for i, w in enumerate(widths) if w]
    xs, x = {}, gap
    for i in used:
        xs[i], x = x, x + widths[i] + gap
    ys, y = [], gap
    for h in heights:
        ys.append(y)
        y += h + label + gap
    grid = Image.new("RGB", (x, y), (96, 96, 96))
    draw = ImageDraw.Draw(grid)
    for c in cells:
        r, col = place[c.name]
        tile = tiles[c.name]
        if tile:
            grid.paste(tile, (xs[col], ys[r]))
            c.grid = (xs[col], ys[r], tile.width, tile.height)
            h = tile.height
        else:
            draw.rectangle([xs[col], ys[r], xs[col] + missing[0], ys[r] + missing[1]], fill=(160, 40, 40))
            draw.text((xs[col] + 8, ys[r] + 8), "no screenshot", fill=(255, 255, 255))
            h = missing[1]
        verdict = "ok" if c.status == 0 and not c.error else (c.error or f"status {c.status}")
        draw.text((xs[col], ys[r] + h + 6), f"{c.name}: {verdict}"[:120], fill=(255, 255, 255))
    grid.save(os.path.join(out, "grid.png"))


def write_page(cells, out, baseline):
    rows = []
    for c in cells:
        shot = (f'<a href="{c.name}.png"><img src="{c.name}.png" width="{round(c.size[0] * GRID_SCALE)}" '
                f'height="{round(c.size[1] * GRID_SCALE)}" alt="{c.name}"></a>') if c.size else "no screenshot"
        verdict = "ok" if c.status == 0 and not c.error else (c.error or f"status {c.status}")
        diff = f'<a href="{c.diff}"><img src="{c.diff}" width="{round(c.size[0] * GRID_SCALE)}" alt="diff"></a>' \
            if c.diff else ""
        size = f"{c.size[0]}×{c.size[1]}" if c.size else ""
        rows.append(f"<tr class=\"{'ok' if verdict == 'ok' else 'bad'}\"><th>{html.escape(c.name)}</th>"
                    f"<td>{html.escape(verdict)}<br>status {c.status}, {c.seconds:.1f} s, {size}"
                    f"<br><a href=\"logs/{c.name}.log\">log</a></td><td>{shot}</td><td>{diff}</td></tr>")
    against = f"<p>Compared with {html.escape(os.path.abspath(baseline))}.</p>" if baseline else ""
    page = f"""<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>travine matrix</title>
<style>
body {{ font: 14px system-ui, sans-serif; margin: 16px; }}
table {{ border-collapse: collapse; }}
th, td {{ border: 1px solid #ccc; padding: 8px; vertical-align: top; text-align: left; }}
td:nth-child(2) {{ min-width: 14em; }}
tr.bad th {{ color: #b00; }}
img {{ border: 1px solid #888; }}
</style></head>
<body>
<h1>travine matrix</h1>
{against}<p><a href="grid.png">The grid</a>, <a href="matrix.json">matrix.json</a>.</p>
<table>
<tr><th>cell</th><th>result</th><th>screenshot</th><th>diff</th></tr>
{chr(10).join(rows)}
</table>
</body>
</html>
"""
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)


def png_size(path):
    """Width and height from a PNG's header, or None when it is no PNG."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


# ---------------------------------------------------------------- displays

def display_programs(cli):
    xvfb, xauth = shutil.which("Xvfb"), shutil.which("xauth")
    if not xvfb or not xauth:
        raise cli.Failure("the matrix needs Xvfb and xauth: sudo apt-get install xvfb xauth")
    return xvfb, xauth


class Display:
    """A virtual X display of a cell's own: Xvfb picks a free number itself
    (-displayfd), so cells started at once never race for one, and only
    clients with the cell's cookie may connect."""

    def __init__(self, folder, cli):
        self.auth = os.path.join(folder, "Xauthority")
        xvfb, xauth = display_programs(cli)
        cookie = secrets.token_hex(16)
        # Made empty first, or xauth says that it is missing.
        os.close(os.open(self.auth, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
        # The server takes every cookie of its file whatever display it names.
        subprocess.run([xauth, "-q", "-f", self.auth, "add", ":0", "MIT-MAGIC-COOKIE-1", cookie], check=True)
        read, write = os.pipe()
        try:
            self.server = subprocess.Popen(
                [xvfb, "-displayfd", str(write), "-screen", "0", SCREEN, "-nolisten", "tcp", "-auth", self.auth],
                pass_fds=(write,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(write)
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read], [], [], left)[0]:
                    raise cli.Failure("Xvfb did not start within 30 s")
                chunk = os.read(read, 32)
                if not chunk:
                    raise cli.Failure(f"Xvfb ended with status {self.server.wait()} before it started")
                number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read)
        self.name = ":" + number.decode().strip()
        subprocess.run([xauth, "-q", "-f", self.auth, "add", self.name, "MIT-MAGIC-COOKIE-1", cookie], check=True)

    def close(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()


# The cells' runs, each in a session of its own (so an interrupt reaches
# them only through this command, which ends them).
RUNNING = set()


def run_cell(cell, cli, page_flags, extra, out, work, timeout):
    folder = os.path.join(work, cell.name)
    os.makedirs(folder)
    shot = os.path.join(out, cell.name + ".png")
    log_path = os.path.join(out, "logs", cell.name + ".log")
    started = time.monotonic()
    display = None
    try:
        display = Display(folder, cli)
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "CI")}
        # The cell's own display, through X11 even on a Wayland desktop;
        # no accessibility bus to wait for.
        env.update(DISPLAY=display.name, XAUTHORITY=display.auth, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
        # The status bar's clock stands still, so runs at other minutes compare equal.
        env.setdefault("TRAVINE_STATUS_BAR_TIME", STATUS_BAR_TIME)
        command = [cli.tool("hybrid-app"), *page_flags, "--sandbox", os.path.join(folder, "container"),
                   *cell.flags(), "--ci", "--timeout", f"{timeout:g}", "--screenshot", shot, *extra]
        with open(log_path, "w", encoding="utf-8") as log:
            log.write("$ " + " ".join(command) + "\n")
            log.flush()
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, start_new_session=True)
            RUNNING.add(process)
            try:
                cell.status = process.wait(timeout=timeout + 30)
            except subprocess.TimeoutExpired:
                cell.error = f"the run did not end within {timeout + 30:g} s"
            finally:
                end_group(process)
                RUNNING.discard(process)
    except cli.Failure as e:
        cell.error = str(e)
    except OSError as e:
        cell.error = f"cannot run the cell: {e}"
    finally:
        if display:
            display.close()
        cell.seconds = time.monotonic() - started
    cell.size = png_size(shot) if os.path.isfile(shot) else None
    if cell.size is None and not cell.error:
        cell.error = "no screenshot"
    return cell


def end_group(process):
    """Ends a cell's run with whatever it started (the web engine's processes)."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    process.wait()


# ---------------------------------------------------------------- the command

def select_cells(wanted, cli):
    cells = all_cells()
    if not wanted:
        return cells
    chosen = []
    for want in (w.strip() for w in wanted.split(",") if w.strip()):
        parts = want.split("-")
        matches = [c for c in cells if c.name == want or all(p in c.name.split("-") for p in parts)]
        if not matches:
            raise cli.Failure(f"no cell {want!r}: cells are {', '.join(c.name for c in cells)}")
        chosen += [c for c in matches if c not in chosen]
    return [c for c in cells if c in chosen]


def prepare_out(out, baseline, cli):
    if os.path.exists(out):
        if not os.path.isdir(out):
            raise cli.Failure(f"{out} is not a folder")
        if os.listdir(out) and not os.path.isfile(os.path.join(out, "matrix.json")):
            raise cli.Failure(f"{out} is not empty and holds no earlier matrix: choose another --out")
    if baseline and os.path.realpath(baseline) == os.path.realpath(out):
        raise cli.Failure("--baseline and --out are the same folder: write the new run elsewhere")
    os.makedirs(out, exist_ok=True)
    # An earlier run's files go, so nothing of it is mistaken for this one's.
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if name in ("diff", "logs") and os.path.isdir(path):
            shutil.rmtree(path)
        elif name in OUTPUT_FILES or (name.endswith(".png") and name[:-4] in {c.name for c in all_cells()}):
            os.remove(path)
    os.makedirs(os.path.join(out, "logs"))


def test_pages(app, work, cli):
    """The app's pages with the page-test runner added, as `travine test` lays them."""
    tests_dir = os.path.join(app.root, "tests")
    files = sorted(f for f in os.listdir(tests_dir) if f.endswith(".test.mjs")) if os.path.isdir(tests_dir) else []
    if not files:
        raise cli.Failure(f"no page tests (tests/*.test.mjs) in {app.root}")
    pages = os.path.join(work, "pages")
    shutil.copytree(app.pages, pages)
    index = os.path.join(pages, "index.html")
    with open(index, encoding="utf-8") as f:
        text = f.read()
    at = text.lower().rfind("</body>")
    text = text[:at] + cli.RUNNER_TAG + "\n" + text[at:] if at >= 0 else text + "\n" + cli.RUNNER_TAG + "\n"
    with open(index, "w", encoding="utf-8") as f:
        f.write(text)
    runner = os.path.join(pages, "__travine_test__")
    shutil.copytree(cli.HARNESS, runner)
    shutil.copytree(tests_dir, os.path.join(runner, "tests"))
    with open(os.path.join(runner, "tests.json"), "w", encoding="utf-8") as f:
        json.dump(files, f)
    return app.runtime_flags(pages)


def run(args, cli):
    if args.jobs is not None and args.jobs < 1:
        raise cli.Failure("--jobs must be 1 or more")
    if not 0 <= args.tolerance <= 255:
        raise cli.Failure("--tolerance must be from 0 to 255")
    if not 0 <= args.threshold <= 100:
        raise cli.Failure("--threshold must be a percentage from 0 to 100")
    if args.timeout <= 0:
        raise cli.Failure("--timeout must be more than 0")
    need_pil(cli)
    display_programs(cli)
    cells = select_cells(args.cells, cli)
    folder = os.path.abspath(args.dir)
    out = os.path.abspath(args.out)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    if baseline and not os.path.isdir(baseline):
        raise cli.Failure(f"no baseline folder {baseline}")
    work = tempfile.mkdtemp(prefix="travine-matrix-")
    try:
        if os.path.isfile(os.path.join(folder, "app.json")):
            app = cli.AppFolder(folder)
            app.build()
            page_flags = test_pages(app, work, cli) if args.tests else app.runtime_flags()
        elif args.tests:
            raise cli.Failure(f"{folder} is no app folder (it has no app.json): --tests needs one")
        elif os.path.isfile(os.path.join(folder, "index.html")):
            page_flags = ["--page", folder]
        else:
            raise cli.Failure(f"{folder} has neither app.json nor index.html")
        prepare_out(out, baseline, cli)
        cli.say(f"running {len(cells)} cells" + (f", {args.jobs} at once" if args.jobs else " at once"))
        started = time.monotonic()
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs or len(cells))
        try:
            futures = [pool.submit(run_cell, c, cli, page_flags, args.runtime_args, out, work, args.timeout)
                       for c in cells]
            for f in concurrent.futures.as_completed(futures):
                c = f.result()
                verdict = "ok" if c.status == 0 and not c.error else (c.error or f"status {c.status}")
                cli.say(f"{c.name}: {verdict} ({c.seconds:.1f} s)")
        except BaseException:
            pool.shutdown(wait=False, cancel_futures=True)
            for process in list(RUNNING):
                end_group(process)
            raise
        pool.shutdown()
        elapsed = time.monotonic() - started
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failed = [c for c in cells if c.status != 0 or c.error]
    differs = []
    if baseline:
        for c in cells:
            if c.size and c not in failed and not compare(c, out, baseline, args.tolerance, args.threshold):
                differs.append(c)
                cli.say(f"{c.name} differs from the baseline: {c.error}" +
                        (f" (diff: {os.path.join(out, c.diff)})" if c.diff else ""))
    write_grid(cells, out)
    write_page(cells, out, baseline)
    with open(os.path.join(out, "matrix.json"), "w", encoding="utf-8") as f:
        json.dump({"screen": SCREEN.rsplit("x", 1)[0], "seconds": round(elapsed, 2),
                   "baseline": baseline, "tolerance": args.tolerance, "threshold": args.threshold,
                   "cells": [c.report() for c in cells]}, f, indent=2)
        f.write("\n")
    summary = f"{len(cells) - len(failed) - len(differs)} of {len(cells)} cells ok in {elapsed:.1f} s"
    if failed:
        summary += f"; failed: {', '.join(c.name for c in failed)}"
    if differs:
        summary += f"; differ from the baseline: {', '.join(c.name for c in differs)}"
    cli.say(summary)
    print(os.path.join(out, "index.html"))
    if failed:
        return 1
    return EXIT_DIFFERS if differs else 0
