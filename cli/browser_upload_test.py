#!/usr/bin/python3
"""Headless Chromium uploads two files through vq receive's own page: the page's file input
and script, as a user's browser runs them. The files must arrive byte-identical under their
saved names.

Chromium is driven over --remote-debugging-pipe (the DevTools protocol, NUL-separated JSON on
descriptors 3 and 4), with the standard library only. Every wait is for an event (a line of
vq, a protocol answer, the page's own summary changing) and gives up after a bound, saying
what it waited for.

Usage: browser_upload_test.py <path of vq>. Exit code 77 (skipped) without chromium.
"""
import datetime
import fcntl
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile

WAIT = 60  # seconds for any one thing awaited; generous for a loaded machine
SKIPPED = 77


def fail(what):
    print("FAIL: " + what, file=sys.stderr)
    sys.exit(1)


class Lines:
    """Reads a child's stream until a text appears."""

    def __init__(self, stream):
        self.fd = stream.fileno()
        self.text = b""

    def until(self, marker):
        while marker.encode() not in self.text:
            ready, _, _ = select.select([self.fd], [], [], WAIT)
            if not ready:
                fail("vq did not write %r; it wrote %r" % (marker, self.text))
            chunk = os.read(self.fd, 65536)
            if not chunk:
                fail("vq ended before writing %r; it wrote %r" % (marker, self.text))
            self.text += chunk
        return self.text.decode()


class Browser:
    """Headless Chromium with one page, spoken to over the DevTools pipe."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def plumb():
            # Out of the way first, so neither end lands on the other's place.
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        args = [shutil.which("chromium"), "--headless", "--remote-debugging-pipe",
                "--user-data-dir=" + profile, "--no-first-run", "--disable-gpu",
                "--disable-dev-shm-usage", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        # 3 and 4 are the descriptors chromium expects; kept open past the child's clean-up.
        self.proc = subprocess.Popen(args, pass_fds=(3, 4),
                                     preexec_fn=plumb, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        self.proc.kill()
        self.proc.wait()

    def _message(self):
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.from_browser], [], [], WAIT)
            if not ready:
                fail("chromium did not answer within %d s" % WAIT)
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                fail("chromium closed its pipe")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        while True:
            answer = self._message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    fail("%s: %s" % (method, answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_event(self, method):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self._message())

    def open_page(self, url):
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", session=False,
                                 targetId=page["targetId"], flatten=True)["sessionId"]
        self.call("Page.enable")
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            fail("the page's script failed: %s" % result["exceptionDetails"])
        return result["result"].get("value")


def main():
    if len(sys.argv) != 2:
        fail("usage: browser_upload_test.py <vq>")
    if shutil.which("chromium") is None:
        print("skipped: Debian's chromium is not installed (scripts/setup.sh installs it)")
        return SKIPPED
    vq = sys.argv[1]
    root = tempfile.mkdtemp(prefix="vq-browser-")
    try:
        for d in ("home", "config", "runtime", "data", "sources", "profile"):
            os.mkdir(os.path.join(root, d))
        os.chmod(os.path.join(root, "runtime"), 0o700)
        downloads = os.path.join(root, "downloads")
        with open(os.path.join(root, "data", "config.json"), "w") as f:
            json.dump({"download_dir": downloads, "tcp_port": 0}, f)
        # One small file, one of a few megabytes with every byte value, names with spaces
        # and non-ASCII letters.
        sources = {
            "notes for Zoë.txt": "Grüße, world\n".encode(),
            "data block.bin": bytes(range(256)) * 12289,
        }
        paths = []
        for name, content in sources.items():
            path = os.path.join(root, "sources", name)
            with open(path, "wb") as f:
                f.write(content)
            paths.append(path)

        env = {
            "PARCELWICK_DIR": os.path.join(root, "data"),
            "HOME": os.path.join(root, "home"),
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_RUNTIME_DIR": os.path.join(root, "runtime"),
            "VQ_NO_DISCOVERY": "1",
            "PATH": "/usr/bin:/bin",
        }
        receive = subprocess.Popen([vq, "receive"], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out = Lines(receive.stdout).until("Press Ctrl+C to stop.\n\n")
            match = re.search(r"web browser:\n\n    (http://\S+)\n", out)
            if not match:
                fail("no address in %r" % out)
            # The page as the LAN sees it, over loopback on the same port.
            url = re.sub(r"^http://[^/:]+", "http://127.0.0.1", match.group(1))

            browser = Browser(os.path.join(root, "profile"))
            try:
                browser.open_page(url)
                document = browser.call("DOM.getDocument")["root"]["nodeId"]
                node = browser.call("DOM.querySelector", nodeId=document,
                                    selector="#input")["nodeId"]
                # The page's own script takes them from here, as from a user's choice.
                browser.call("DOM.setFileInputFiles", files=paths, nodeId=node)
                summary = browser.evaluate("""
                    new Promise(function (resolve, reject) {
                      var summary = document.getElementById("summary");
                      function look() {
                        var t = summary.textContent;
                        if (/failed/.test(t)) { reject(new Error(t + " | " +
                            document.getElementById("list").textContent)); return true; }
                        if (t === "2 sent") { resolve(t); return true; }
                        return false;
                      }
                      if (!look()) {
                        new MutationObserver(function () { look(); })
                            .observe(summary, {childList: true, characterData: true,
                                               subtree: true});
                      }
                    })""")
                if summary != "2 sent":
                    fail("the page says %r" % summary)
                rows = browser.evaluate("document.getElementById('list').textContent")
                if rows.count("Sent \u2713") != 2:
                    fail("the rows say %r" % rows)
            finally:
                browser.close()

            err = Lines(receive.stderr)
            for name, content in sources.items():
                err.until("\u2713 %s (" % name)
            receive.send_signal(signal.SIGINT)
            code = receive.wait(timeout=WAIT)
            if code != 0:
                fail("vq receive ended with %d" % code)
        finally:
            if receive.poll() is None:
                receive.kill()
                receive.wait()

        date = datetime.date.today().strftime("%Y-%m-%d")
        saved = sorted(os.listdir(downloads))
        expected = sorted("web_linux__%s__%s" % (date, name) for name in sources)
        if saved != expected:
            fail("saved %r, expected %r" % (saved, expected))
        for name, content in sources.items():
            with open(os.path.join(downloads, "web_linux__%s__%s" % (date, name)), "rb") as f:
                if f.read() != content:
                    fail("%s arrived changed" % name)
        print("ok: chromium uploaded %d files through the page" % len(sources))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
