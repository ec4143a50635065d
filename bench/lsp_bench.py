#!/usr/bin/env python3
"""The language server's speed and memory, measured from a client of its own.

  bench/lsp_bench.py [PELMORIC]   (default: build/release/pelmoric)

For a 20 KB and a 10 MB file in a two-tree project (the counterpart on the disk, equal but for
one class), the time from sending a one-character change to receiving its diagnostics, 20
changes each, once with a section every 100 bytes or so and once with ten sections; then the
server's resident memory with 100 files of 20 KB open, each with its counterpart.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1] if len(sys.argv) > 1 else "build/release/pelmoric"


class Client:
    def __init__(self):
        self.p = subprocess.Popen([BIN, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  bufsize=0)
        self.buf = b""
        self.request(1, "initialize", {"capabilities": {}})

    def send(self, message):
        body = json.dumps(message).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)

    def request(self, nid, method, params):
        self.send({"jsonrpc": "2.0", "id": nid, "method": method, "params": params})
        return self.wait(lambda m: m.get("id") == nid)

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def wait(self, wanted):
        while True:
            end = self.buf.find(b"\r\n\r\n")
            if end >= 0:
                length = int(self.buf[:end].split(b":")[1])
                if len(self.buf) >= end + 4 + length:
                    message = json.loads(self.buf[end + 4:end + 4 + length])
                    self.buf = self.buf[end + 4 + length:]
                    if wanted(message):
                        return message
                    continue
            self.buf += os.read(self.p.stdout.fileno(), 1 << 20)

    def diagnostics(self, uri, version):
        return self.wait(lambda m: m.get("method") == "textDocument/publishDiagnostics"
                         and m["params"]["uri"] == uri and m["params"].get("version") == version)

    def memory_kb(self):
        with open("/proc/%d/status" % self.p.pid) as status:
            return int([l for l in status if l.startswith("VmRSS")][0].split()[1])

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def dense(size):
    section = ("//%%RaRuz:CFoo{0}%%\n" + "  int m_n{0}; // a member of the class, forty bytes\n" * 8
               + "//%%EndRaRuz:CFoo{0}%%\n")
    text, i = "// head\n", 0
    while len(text) < size:
        text += section.format(i)
        i += 1
    return text


def sparse(size):
    body = "  int m_nValue; // ordinary code between the sections, forty bytes\n"
    text = "// head\n"
    for i in range(10):
        text += ("//%%RaRuz:CFoo{0}%%\n".format(i) + body * (size // 10 // len(body))
                 + "//%%EndRaRuz:CFoo{0}%%\n".format(i))
    return text


def project(root, name, text):
    os.makedirs(os.path.join(root, "w"), exist_ok=True)
    os.makedirs(os.path.join(root, "m"), exist_ok=True)
    with open(os.path.join(root, "pelmoric.json"), "w") as f:
        f.write('{"trees": [{"work": "w", "master": "m"}]}')
    with open(os.path.join(root, "m", name), "w") as f:
        f.write(text.replace("CFoo0%%\n  int", "CFoo0%%\n  long", 1))
    return "file://" + os.path.join(root, "w", name)


def latency(root, text, changes=20):
    uri = project(root, "a%d.h" % len(text), text)
    client = Client()
    client.notify("textDocument/didOpen", {"textDocument": {
        "uri": uri, "languageId": "cpp", "version": 1, "text": text}})
    client.diagnostics(uri, 1)
    line = text.count("\n") // 2
    times = []
    for version in range(2, changes + 2):
        change = {"range": {"start": {"line": line, "character": 2},
                            "end": {"line": line, "character": 2}}, "text": "x"}
        start = time.perf_counter()
        client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri, "version": version}, "contentChanges": [change]})
        client.diagnostics(uri, version)
        times.append((time.perf_counter() - start) * 1000)
    client.close()
    times.sort()
    return times[0], times[len(times) // 2], times[-1]


def memory(root, files=100):
    client = Client()
    idle = client.memory_kb()
    text = dense(20 * 1024)
    for i in range(files):
        uri = project(root, "f%d.h" % i, text)
        client.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "cpp", "version": 1, "text": text}})
        client.diagnostics(uri, 1)
    used = client.memory_kb()
    client.close()
    return idle, used


with tempfile.TemporaryDirectory() as root:
    for size, label in ((20 * 1024, "20 KB"), (10 * 1024 * 1024, "10 MB")):
        for make, kind in ((dense, "a section every 500 bytes"), (sparse, "10 sections")):
            low, median, high = latency(root, make(size))
            print("%-6s %-26s change to diagnostics: min %6.2f ms  median %6.2f ms  max %6.2f ms"
                  % (label, kind, low, median, high))
    idle, used = memory(root)
    print("memory: %d KB resident after initialize, %d KB with 100 files of 20 KB open"
          % (idle, used))
