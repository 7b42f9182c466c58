"""Follows an installer session: one readable line per status update, and the program's own output.

    status_lines.py <catalogue messages.json> <debug log> <program output>

Both files are followed as they grow (they may not exist yet) until the process is ended. From the
debug log it picks the records of the "appInstallUpdate" events the service sends to the page and
prints each change of an app's status as "<app>: <state> [<percent>%] <text>" (no percentage while
it is unknown), the text in English from
the default catalogue. Lines of the program's output (such as "Ran <uri>") are passed on as they are.
"""
import json
import re
import signal
import sys
import time

STATES = {"": "pending", "InProgress": "in progress", "Error": "error", "Paused": "paused",
          "Success": "done", "Skipped": "skipped"}
MARKER = "appInstallUpdate "


def english(catalogue, key, params):
    entry = catalogue.get(key)
    text = entry if isinstance(entry, str) else (entry or {}).get("defaultMessage", key)
    # Plain and number placeholders only; anything fancier is shown as written.
    return re.sub(r"\{(\w+)(?:, number)?\}", lambda m: str(params.get(m.group(1), m.group(0))), text)


def status_line(catalogue, record):
    at = record.find(MARKER)
    if at < 0:
        return None
    try:
        event = json.loads(record[at + len(MARKER):])
        status = event.get("installationStatus") or {}
        key = status.get("statusMessageKey", "")
        text = english(catalogue, key, status.get("statusMessageParams") or {}) if key else ""
        state = STATES.get(status.get("installationStatus", ""), "?")
        percent = status.get("installationPercentage", 0)
        shown = f"{state} {percent}%" if isinstance(percent, int) and percent >= 0 else state
        return event.get("appName", "?"), f"{shown} {text}".rstrip()
    except (ValueError, AttributeError):
        return None


class Follower:
    """Reads whole lines a file gains, from its start, waiting for it to appear."""

    def __init__(self, path):
        self.path, self.file, self.partial = path, None, ""

    def lines(self):
        if self.file is None:
            try:
                self.file = open(self.path, encoding="utf-8", errors="replace")
            except OSError:
                return []
        self.partial += self.file.read()
        *complete, self.partial = self.partial.split("\n")
        return complete


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(sys.argv[1], encoding="utf-8") as f:
        catalogue = json.load(f)
    log, output = Follower(sys.argv[2]), Follower(sys.argv[3])
    shown = {}
    while True:
        for record in log.lines():
            update = status_line(catalogue, record)
            if update and shown.get(update[0]) != update[1]:
                shown[update[0]] = update[1]
                print(f"{update[0]}: {update[1]}", flush=True)
        for line in output.lines():
            print(line, flush=True)
        time.sleep(0.1)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
