"""What one call may hold in memory: a page is cut at its byte bound, the
workers of a call share a budget, and a stream's read-ahead is bounded by the
bytes of its pages. Each case runs in a fresh interpreter under an
address-space cap, where the unbounded behaviour ran out of memory."""

import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))


def run_capped(code, cap):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""), HERE]))
    prelude = "import resource\n"
    if "asan" not in env.get("LD_PRELOAD", ""):
        prelude += "resource.setrlimit(resource.RLIMIT_AS, (%d, %d))\n" % (cap, cap)
    proc = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=env, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


# Pages sharing one small Flate content stream that shows `chars` glyphs.
HEAVY_PAGES = """
import _marlven
from pdfbuild import build, stream
def heavy_pages(npages, chars):
    content = "BT /F1 10 Tf 10 10 Td " + "(xxxxxxxxxx) Tj " * (chars // 10) + " ET"
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               4: stream("", content, flate=True)}
    kids = []
    for i in range(npages):
        objects[10 + i] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                           "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>")
        kids.append("%d 0 R" % (10 + i))
    objects[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), npages)
    return build(objects)
"""


def test_heavy_pages_on_every_worker_end_with_text_under_a_cap():
    # Each page asked for about 1.4 GB once laid out, every worker at once.
    out = run_capped(HEAVY_PAGES + """
pdf = heavy_pages(4, 1_000_000)
assert len(pdf) < 20_000
text = _marlven.extract_text(pdf)
print(text.count("x") > 100_000, text.count("\\x0c"))
""", cap=4 << 30)
    assert out.split() == ["True", "4"]


def test_call_budget_holds_while_every_worker_runs_a_hostile_page():
    # Eight pages share one path of 2 million segments: each stays under its
    # own byte bound, and all eight running at once took some 4 GB.
    out = run_capped("""
import _marlven
from pdfbuild import build, stream
content = "0 0 m " + "1 1 l 2 0 l " * 1_000_000 + "S"
objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 4: stream("", content, flate=True)}
kids = []
for i in range(8):
    objects[10 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"
    kids.append("%d 0 R" % (10 + i))
objects[2] = "<< /Type /Pages /Kids [%s] /Count 8 >>" % " ".join(kids)
pdf = build(objects)
assert len(pdf) < 30_000
print(repr(_marlven.extract_text(pdf)))
""", cap=3 << 30)
    assert out.split() == [repr("\x0c" * 8)]


def test_idle_stream_consumer_pins_a_bounded_read_ahead():
    # 40 pages of about 30 MB laid out each: 50 finished pages would pass the cap.
    out = run_capped(HEAVY_PAGES + """
import asyncio
pdf = heavy_pages(40, 20_000)
async def main():
    it = _marlven.extract_pages_async(pdf)
    first = await it.__anext__()
    await asyncio.sleep(2)  # the workers fill the read-ahead meanwhile
    n = 1
    async for page in it:
        n += 1
    return n
print(asyncio.run(main()))
pages = list(_marlven.extract_pages(pdf))
print(len(pages))
""", cap=2 << 30)
    assert out.split() == ["40", "40"]
