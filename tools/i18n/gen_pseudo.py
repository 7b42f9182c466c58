#!/usr/bin/env python3
"""Builds the "pseudo" message catalogue from the English "default" one.

The pseudo catalogue lets a tester see at a glance which texts come from the
catalogues, whether accented letters render, and whether the layout survives
longer texts. Every English text is turned into a look-alike:

  * each ASCII letter becomes an accented form of the same letter
    (a -> á, B -> Ḃ, ...); digits, punctuation, spaces and all other
    characters stay as they are;
  * placeholders in curly braces ({appName}, {downloaded, number}) are copied
    unchanged, so the page and the service still fill them in;
  * the result is wrapped as "[" + bangs + text + bangs + "]", where bangs is a
    run of "!" whose length grows with the English text:
        bangs = 1 + len(english) // 20        (length in code points)
    i.e. 1 "!" per side below 20 characters, 2 for 20-39, 3 for 40-59, ...

Usage:
  gen_pseudo.py            rewrite src/i18n/pseudo/messages.json
  gen_pseudo.py --check    exit 1 when the checked-in file is not what this
                           script would write (nothing is written)
  --catalogs DIR           use another catalogue folder (default: src/i18n)

Standard library only; the output depends only on the "default" catalogue.
"""

import argparse
import json
import os
import sys

REPO_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DEFAULT_CATALOGS = os.path.join(REPO_ROOT, "src", "i18n")

# One precomposed accented look-alike per ASCII letter, same letter and case.
_PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
_ACCENTED = "áḃçďéḟĝĥíĵķĺṁñóṗǫŕšţúṽŵẋýžÁḂÇĎÉḞĜĤÍĴĶĹṀÑÓṖǪŔŠŢÚṼŴẊÝŽ"
assert len(_PLAIN) == len(_ACCENTED)
ACCENT_MAP = str.maketrans(_PLAIN, _ACCENTED)

CHARS_PER_BANG = 20


class PseudoError(ValueError):
    """An English text that cannot be pseudo-localised (unbalanced braces)."""


def bang_count(english):
    return 1 + len(english) // CHARS_PER_BANG


def accent_outside_placeholders(text):
    """Accents letters at brace depth 0; text inside {...} is copied as is."""
    out = []
    depth = 0
    run_start = 0
    for i, ch in enumerate(text):
        if ch == "{":
            if depth == 0:
                out.append(text[run_start:i].translate(ACCENT_MAP))
                run_start = i
            depth += 1
        elif ch == "}":
            if depth == 0:
                raise PseudoError("unmatched '}' at offset %d in %r" % (i, text))
            depth -= 1
            if depth == 0:
                out.append(text[run_start:i + 1])
                run_start = i + 1
    if depth != 0:
        raise PseudoError("unclosed '{' in %r" % (text,))
    out.append(text[run_start:].translate(ACCENT_MAP))
    return "".join(out)


def pseudo_text(english):
    bangs = "!" * bang_count(english)
    return "[" + bangs + accent_outside_placeholders(english) + bangs + "]"


def load_json_object(path):
    with open(path, "r", encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise ValueError("%s: top level is not a JSON object" % path)
    return data


def english_texts(default_catalog, path):
    """Key -> English text, in file order, from the "default" catalogue."""
    texts = {}
    for key, entry in default_catalog.items():
        if not isinstance(entry, dict) or not isinstance(entry.get("defaultMessage"), str):
            raise ValueError("%s: %s has no text \"defaultMessage\"" % (path, key))
        texts[key] = entry["defaultMessage"]
    return texts


def build_pseudo(default_catalog, path="default/messages.json"):
    return {key: pseudo_text(text) for key, text in english_texts(default_catalog, path).items()}


def render(catalog):
    """The exact bytes every catalogue file is stored as."""
    return (json.dumps(catalog, ensure_ascii=False, indent=2) + "\n").encode("utf-8")


def expected_pseudo_bytes(catalogs_dir):
    default_path = os.path.join(catalogs_dir, "default", "messages.json")
    return render(build_pseudo(load_json_object(default_path), default_path))


def pseudo_path(catalogs_dir):
    return os.path.join(catalogs_dir, "pseudo", "messages.json")


def main(argv=None):
    parser = argparse.ArgumentParser(description="Build the pseudo message catalogue from the default one.")
    parser.add_argument("--check", action="store_true",
                        help="only compare the checked-in pseudo catalogue; exit 1 when it is out of date")
    parser.add_argument("--catalogs", default=DEFAULT_CATALOGS, help="catalogue folder (default: %(default)s)")
    args = parser.parse_args(argv)

    try:
        wanted = expected_pseudo_bytes(args.catalogs)
    except (OSError, ValueError) as err:  # json.JSONDecodeError is a ValueError
        print("gen_pseudo: cannot read the default catalogue: %s" % err, file=sys.stderr)
        return 2

    target = pseudo_path(args.catalogs)
    if args.check:
        try:
            with open(target, "rb") as f:
                current = f.read()
        except OSError as err:
            print("gen_pseudo: %s: %s" % (target, err), file=sys.stderr)
            return 1
        if current != wanted:
            print("gen_pseudo: %s is out of date; run tools/i18n/gen_pseudo.py" % target, file=sys.stderr)
            return 1
        return 0

    os.makedirs(os.path.dirname(target), exist_ok=True)
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(wanted)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
