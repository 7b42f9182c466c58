#!/usr/bin/env python3
"""Checks the built-in message catalogues under src/i18n.

What is checked:
  * exactly the 23 catalogue folders exist, each with a "messages.json";
  * every file is UTF-8 JSON in the stored form (2-space indent, final
    newline, no duplicate keys) with one object at the top level;
  * "default" holds exactly the message keys the installer uses, in order,
    each as {"defaultMessage": text, "description": translator note};
  * every other catalogue holds the same keys in the same order, each as a
    non-empty text;
  * every text is a plain ICU message: balanced braces, no nesting (so no
    plural or select forms), arguments spelled "{name}" or "{name, number}",
    and no ASCII apostrophe (ICU treats it as a quote; texts use U+2019);
  * every translation uses the same set of arguments as the English text;
  * "pseudo" is what tools/i18n/gen_pseudo.py would generate.

Usage: check_catalogs.py [--catalogs DIR]   (exit 0 when all is well, 1 otherwise)
Standard library only.
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pseudo  # noqa: E402  (sibling script)

CATALOGS = [
    "default", "pseudo",
    "ar_SA", "da_DK", "de_DE", "en_GB", "es_ES", "es_LA", "fi_FI", "fr_FR", "he_IL", "id_ID",
    "it_IT", "ja_JP", "ko_KR", "nb_NO", "nl_NL", "pt_BR", "sv_SE", "th_TH", "vi_VN", "zh_CN", "zh_TW",
]

_PREFIX = "desktopWindowsInstaller."
# The keys the service and the page look up, in catalogue order.
KEYS = [_PREFIX + k for k in (
    "a11y.installingApp", "a11y.pauseInstall", "a11y.resumeInstall",
    "action.install", "action.installAll", "action.open", "action.upgrade",
    "appList.loadFailed", "apps.calendar.byline", "apps.kelvra.byline",
    "home.loading", "index.title",
    "status.appNotReady", "status.beginningInstall", "status.downloadFailed", "status.downloadFailedHttp",
    "status.downloadIncomplete", "status.downloadInterrupted", "status.downloadPaused",
    "status.downloadProgress", "status.downloadSaved", "status.fileOpenFailed", "status.installError",
    "status.installPaused", "status.installRetrying", "status.installed", "status.installingApp",
    "status.installingPackage", "status.launchFailed", "status.launchFailedNoIdentity",
    "status.lookingForApp", "status.openedUri", "status.openedUriIdentity", "status.packageChanged",
    "status.protocolLaunchFallback", "status.runningInstalledApp", "status.startingApp",
    "status.startingAppIdentity", "status.uninstalling", "status.verifyFailed", "status.waitingForExit",
    "webview2.errorTitle", "webview2.runtimeInstallFailed", "window.title",
)]

ARGUMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(, number)?\Z")


class Problems:
    def __init__(self):
        self.lines = []

    def add(self, where, message):
        self.lines.append("%s: %s" % (where, message))


def parse_arguments(text):
    """Returns (arguments, errors) of one ICU message text.

    Arguments are the raw contents of the top-level {...} groups, as written.
    """
    arguments, errors = [], []
    start = None
    for i, ch in enumerate(text):
        if ch == "{":
            if start is not None:
                errors.append("nested '{' at offset %d (plural/select forms are not allowed)" % i)
                return arguments, errors
            start = i
        elif ch == "}":
            if start is None:
                errors.append("stray '}' at offset %d" % i)
                return arguments, errors
            content = text[start + 1:i]
            if not ARGUMENT.match(content):
                errors.append("argument {%s} is neither {name} nor {name, number}" % content)
            arguments.append(content)
            start = None
        elif ch == "'":
            errors.append("ASCII apostrophe at offset %d (ICU quote character; use U+2019)" % i)
    if start is not None:
        errors.append("unclosed '{' at offset %d" % start)
    return arguments, errors


def _no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise ValueError("duplicate key %r" % key)
        seen[key] = value
    return seen


def load_catalog(path, problems):
    """The parsed top-level object, or None after recording why not."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as err:
        problems.add(path, "cannot read: %s" % err.strerror)
        return None
    try:
        data = json.loads(raw.decode("utf-8"), object_pairs_hook=_no_duplicates)
    except UnicodeDecodeError as err:
        problems.add(path, "not UTF-8: %s" % err)
        return None
    except ValueError as err:
        problems.add(path, "not valid JSON: %s" % err)
        return None
    if not isinstance(data, dict):
        problems.add(path, "top level is not a JSON object")
        return None
    if gen_pseudo.render(data) != raw:
        problems.add(path, "not in the stored form (UTF-8 characters unescaped, 2-space indent, final newline)")
    return data


def check_key_order(path, data, problems):
    keys = list(data)
    if keys == KEYS:
        return
    missing = [k for k in KEYS if k not in data]
    extra = [k for k in keys if k not in KEYS]
    if missing:
        problems.add(path, "missing keys: %s" % ", ".join(missing))
    if extra:
        problems.add(path, "unknown keys: %s" % ", ".join(extra))
    if not missing and not extra:
        first = next(i for i, (a, b) in enumerate(zip(keys, KEYS)) if a != b)
        problems.add(path, "keys out of order: %s found where %s belongs" % (keys[first], KEYS[first]))


def check_text(where, text, problems):
    if not isinstance(text, str):
        problems.add(where, "text is not a JSON string")
        return None
    if not text.strip():
        problems.add(where, "text is empty")
    arguments, errors = parse_arguments(text)
    for error in errors:
        problems.add(where, error)
    return None if errors else set(arguments)


def check_default(path, data, problems):
    """English arguments per key, for the keys whose English text is sound."""
    check_key_order(path, data, problems)
    english = {}
    for key, entry in data.items():
        where = "%s: %s" % (path, key)
        if not isinstance(entry, dict) or set(entry) != {"defaultMessage", "description"}:
            problems.add(where, 'value must be an object with exactly "defaultMessage" and "description"')
            continue
        if not isinstance(entry["description"], str) or not entry["description"].strip():
            problems.add(where, '"description" must be a non-empty text')
        arguments = check_text(where, entry["defaultMessage"], problems)
        if arguments is not None:
            english[key] = arguments
    return english


def check_translation(path, data, english, problems):
    check_key_order(path, data, problems)
    for key, text in data.items():
        where = "%s: %s" % (path, key)
        arguments = check_text(where, text, problems)
        if arguments is None or key not in english:
            continue
        if arguments != english[key]:
            problems.add(where, "arguments %s differ from the English %s" % (
                _show(arguments), _show(english[key])))


def _show(arguments):
    return "{" + ", ".join("{%s}" % a for a in sorted(arguments)) + "}" if arguments else "(none)"


def check_all(catalogs_dir):
    problems = Problems()
    try:
        present = sorted(e for e in os.listdir(catalogs_dir)
                         if os.path.isfile(os.path.join(catalogs_dir, e, "messages.json")))
    except OSError as err:
        problems.add(catalogs_dir, "cannot list: %s" % err.strerror)
        return problems.lines
    for name in present:
        if name not in CATALOGS:
            problems.add(os.path.join(catalogs_dir, name), "unexpected catalogue folder")

    default_path = os.path.join(catalogs_dir, "default", "messages.json")
    default = load_catalog(default_path, problems)
    english = check_default(default_path, default, problems) if default is not None else {}

    for name in CATALOGS[1:]:
        path = os.path.join(catalogs_dir, name, "messages.json")
        data = load_catalog(path, problems)
        if data is not None:
            check_translation(path, data, english, problems)

    if default is not None:
        check_pseudo_current(catalogs_dir, default, default_path, problems)
    return problems.lines


def check_pseudo_current(catalogs_dir, default, default_path, problems):
    try:
        wanted = gen_pseudo.render(gen_pseudo.build_pseudo(default, default_path))
    except ValueError:
        return  # the English text at fault has been reported already
    pseudo_path = gen_pseudo.pseudo_path(catalogs_dir)
    try:
        with open(pseudo_path, "rb") as f:
            current = f.read()
    except OSError:
        return  # reported when the catalogue was loaded
    if current != wanted:
        problems.add(pseudo_path, "out of date; run tools/i18n/gen_pseudo.py")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Check the built-in message catalogues.")
    parser.add_argument("--catalogs", default=gen_pseudo.DEFAULT_CATALOGS,
                        help="catalogue folder (default: %(default)s)")
    args = parser.parse_args(argv)
    lines = check_all(args.catalogs)
    if lines:
        for line in lines:
            print(line, file=sys.stderr)
        print("check_catalogs: %d problem(s) found" % len(lines), file=sys.stderr)
        return 1
    print("check_catalogs: %d catalogues with %d keys each are consistent" % (len(CATALOGS), len(KEYS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
