#!/usr/bin/env python3
"""The core's peak memory on hostile projects, through tuvek-invoke.

  bench/hostile_memory.py BUILD_DIR [scan|graph ...]

scan:  a project of eight 200 MB PDFs (one line of text each, padded with an
       unused stream), scanned by scan_and_cache_documents_with_status.
graph: a 13 MB note with 800,000 distinct wiki links and 400,000 tags: the
       graph built in the background, then the page's whole read at opening
       (get_graph_index) and that note's get_file_graph_context.

Prints the peak resident memory (VmHWM) of the tuvek-invoke process and the
sizes of what it wrote. tuvek-invoke parses each reply into a JSON value
before printing it, so a large reply costs the tool as well as the core; the
figures are of the whole process, as the tests' memory checks take them.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20


def write_pdf(path, text, padding):
    """A one-page PDF showing `text`, with `padding` bytes in a stream that
    no page uses."""
    stream = f"BT /F1 24 Tf 72 700 Td ({text}) Tj ET".encode()
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
        b"/Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
    ]
    with open(path, "wb") as out:
        out.write(b"%PDF-1.4\n")
        offsets = []
        for number, body in enumerate(objects, 1):
            offsets.append(out.tell())
            out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")
        offsets.append(out.tell())
        out.write(b"6 0 obj\n<< /Length %d >>\nstream\n" % padding)
        chunk = os.urandom(MIB)
        left = padding
        while left > 0:
            out.write(chunk[: min(left, MIB)])
            left -= MIB
        out.write(b"\nendstream\nendobj\n")
        xref = out.tell()
        out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(offsets) + 1))
        for offset in offsets:
            out.write(b"%010d 00000 n \n" % offset)
        out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(offsets) + 1, xref))


class Core:
    """tuvek-invoke with a sampler of its VmHWM."""

    def __init__(self, invoke, home):
        self.child = subprocess.Popen([invoke], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env={**os.environ, "HOME": home})
        self.peak_kib = 0
        self.sizes = {}
        self.events = []
        self.next_id = 0
        self.errors = b""
        threading.Thread(target=self._sample, daemon=True).start()
        threading.Thread(target=self._drain_errors, daemon=True).start()

    def _drain_errors(self):
        self.errors = self.child.stderr.read()

    def _sample(self):
        path = f"/proc/{self.child.pid}/status"
        while self.child.poll() is None:
            try:
                with open(path) as status:
                    for field in status:
                        if field.startswith("VmHWM:"):
                            self.peak_kib = max(self.peak_kib, int(field.split()[1]))
            except (FileNotFoundError, ProcessLookupError):
                return
            time.sleep(0.02)

    def call(self, cmd, args=None):
        number = self.next_id
        self.next_id += 1
        self.child.stdin.write((json.dumps({"cmd": cmd, "args": args or {}, "id": number}) + "\n").encode())
        self.child.stdin.flush()
        while True:
            line = self.child.stdout.readline()
            if not line:
                raise SystemExit(f"{cmd}: tuvek-invoke ended ({self.errors.decode(errors='replace')})")
            if b'"event"' in line[:12]:
                self.events.append(json.loads(line).get("event"))
                continue
            reply = json.loads(line)
            if reply.get("id") == number:
                self.sizes[cmd] = len(line)
                return reply

    def wait_event(self, name):
        while name not in self.events:
            line = self.child.stdout.readline()
            if not line:
                raise SystemExit(f"tuvek-invoke ended before {name}")
            self.events.append(json.loads(line).get("event"))

    def peak_now(self):
        time.sleep(0.1)
        return self.peak_kib / 1024

    def close(self):
        self.child.stdin.close()
        self.child.wait()
        return self.peak_kib / 1024


def scan(invoke, base):
    home, project = os.path.join(base, "home"), os.path.join(base, "project")
    os.makedirs(home)
    os.makedirs(project)
    for number in range(8):
        write_pdf(os.path.join(project, f"doc{number}.pdf"), f"Document {number}", 200_000_000)
    core = Core(invoke, home)
    core.call("set_root_path", {"path": project})
    started = time.monotonic()
    reply = core.call("scan_and_cache_documents_with_status")
    seconds = time.monotonic() - started
    peak = core.close()
    statuses = [outcome["status"] for outcome in reply.get("ok", [])]
    print(f"scan of 8 x 200 MB PDFs: core peak {peak:.0f} MiB, {seconds:.1f} s, statuses {statuses}")


def hostile_note():
    lines = ["tags: [" + ", ".join(f"t{n}" for n in range(400_000)) + "]"]
    links = [f"[[n{n}]]" for n in range(800_000)]
    for start in range(0, len(links), 10):
        lines.append(" ".join(links[start:start + 10]))
    return "\n".join(lines) + "\n"


def graph(invoke, base):
    home, project = os.path.join(base, "home"), os.path.join(base, "project")
    os.makedirs(home)
    os.makedirs(project)
    note = hostile_note()
    with open(os.path.join(project, "a.md"), "w") as out:
        out.write(note)
    core = Core(invoke, home)
    core.call("set_root_path", {"path": project})
    core.call("start_graph_rebuild")
    core.wait_event("graph-rebuild-complete")
    built = core.peak_now()
    core.call("get_graph_updated_at")
    core.call("get_graph_index")
    core.call("get_file_graph_context", {"filePath": "a.md"})
    peak = core.close()
    graph_file = os.path.join(project, ".tuvek.nosync", "graph_index.json")
    size = os.path.getsize(graph_file) / MIB if os.path.exists(graph_file) else 0
    print(f"hostile note ({len(note) / 1e6:.1f} MB, 800,000 links, 400,000 tags): peak after the build "
          f"{built:.0f} MiB, after the whole read {peak:.0f} MiB; graph file {size:.0f} MiB, "
          f"get_graph_index reply {core.sizes['get_graph_index'] / MIB:.0f} MiB, "
          f"get_file_graph_context reply {core.sizes['get_file_graph_context'] / MIB:.0f} MiB; "
          f"warnings {core.errors.decode(errors='replace').strip()!r}")


def main():
    build = sys.argv[1]
    cases = sys.argv[2:] or ["scan", "graph"]
    invoke = os.path.join(build, "src", "tools", "tuvek-invoke")
    print(f"load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    for case in cases:
        with tempfile.TemporaryDirectory(dir=os.environ.get("TUVEK_BENCH_DIR")) as base:
            {"scan": scan, "graph": graph}[case](invoke, base)


if __name__ == "__main__":
    main()
