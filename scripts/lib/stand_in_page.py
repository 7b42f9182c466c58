"""The page of the stand-in WebView2 engine, driven from this host as the real page drives the bridge.

The stand-in engine inside the Windows installer connects to a port given in KELVRA_STAND_IN_PAGE once
its page has loaded (tests/webview2runtime/windows/page_link.h). Each line sent here is a message the
page posts to the host, {"id": N, "method": M, "args": [...]}; each line received is what the host
posted to the page: an answer {"id": N, "result": ...} or {"id": N, "error": ...}, or an event
{"event": NAME, "data": ...}. The line "close-window" instead closes the window the page is in, as
its close button does.

    stand_in_page.py <port file>

listens on a free loopback port, writes it to the port file, and once the page is connected makes
the page's start-up calls (GetUILocale, IsDarkMode, GetInitialApps, GetAvailableApps); it then follows
the host's events until the installer closes the page.
"""
import json
import os
import socket
import sys
import threading
import time

START_UP_CALLS = ("GetUILocale", "IsDarkMode", "GetInitialApps", "GetAvailableApps")


class BridgeError(Exception):
    pass


class StandInPage:
    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.connection = None
        self.reader = None
        self.changed = threading.Condition()  # re-entrant: conditions read the state under it
        self.answers, self.events = {}, []
        self.closed = False
        self.next_id = 0

    def connect(self, timeout, still_running=lambda: True):
        """Waits for the page to load and connect; TimeoutError when it does not within `timeout` s or the
        program whose page it is ends first (`still_running` false)."""
        deadline = time.monotonic() + timeout
        self.server.settimeout(1)
        while self.connection is None:
            if time.monotonic() > deadline or not still_running():
                raise TimeoutError("the page did not connect " +
                                   (f"within {timeout} s" if still_running() else "before its program ended"))
            try:
                self.connection, _ = self.server.accept()
            except TimeoutError:
                pass
        self.connection.settimeout(None)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def close(self):
        self.server.close()
        if self.connection:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.connection.close()
        if self.reader:
            self.reader.join(5)

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = self.connection.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            with self.changed:
                for line in lines:
                    message = json.loads(line)
                    if "event" in message:
                        self.events.append(message)
                    else:
                        self.answers[message.get("id")] = message
                self.changed.notify_all()
        with self.changed:
            self.closed = True
            self.changed.notify_all()

    def post(self, method, *args):
        """Posts a call as the page does; returns its id."""
        with self.changed:
            self.next_id += 1
            call_id = self.next_id
        self.connection.sendall((json.dumps({"id": call_id, "method": method, "args": list(args)}) + "\n").encode())
        return call_id

    def wait_until(self, condition, timeout, what):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not condition():
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise TimeoutError(f"{what}: not within {timeout} s" if left <= 0 else f"{what}: the page was closed")
                self.changed.wait(left)

    def close_window(self):
        """The user closes the installer's window."""
        self.connection.sendall(b"close-window\n")

    def call(self, method, *args, timeout=60):
        """The answer of a call, as the page awaits it; an error answer raises BridgeError."""
        call_id = self.post(method, *args)
        self.wait_until(lambda: call_id in self.answers, timeout, f"the answer to {method}")
        answer = self.answers.pop(call_id)
        if "error" in answer:
            raise BridgeError(f"{method}: {answer['error']}")
        return answer.get("result")

    def updates(self, app_name):
        """The installation statuses of the app's appInstallUpdate events so far."""
        with self.changed:
            return [e["data"].get("installationStatus") or {} for e in self.events
                    if e.get("event") == "appInstallUpdate" and (e.get("data") or {}).get("appName") == app_name]

    def wait_for_status(self, app_name, state, timeout):
        """Waits for an update of the app with that installationStatus; returns it."""
        found = []

        def seen():
            found[:] = [s for s in self.updates(app_name) if s.get("installationStatus") == state]
            return bool(found)
        self.wait_until(seen, timeout, f"{app_name} reaching {state}")
        return found[0]

    def start_up(self):
        """The calls the page makes when it has loaded."""
        for method in START_UP_CALLS:
            self.call(method)


def main():
    page = StandInPage()
    port_file = sys.argv[1]
    with open(port_file + ".tmp", "w") as out:
        out.write(f"{page.port}\n")
    os.replace(port_file + ".tmp", port_file)
    try:
        page.connect(timeout=120)
        page.start_up()
        page.wait_until(lambda: page.closed, 24 * 3600, "the page")
    except (TimeoutError, BridgeError, OSError) as e:
        print(f"stand-in page: {e}", file=sys.stderr)
        return 1
    finally:
        page.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
