#!/usr/bin/env python3
"""Tests of the catalogue tools against copies of the real catalogues.

Run: python3 -m unittest discover -s tools/i18n -p 'test_*.py'
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_catalogs  # noqa: E402
import gen_langtag_data  # noqa: E402
import gen_pseudo  # noqa: E402

P = "desktopWindowsInstaller."


def read(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def write(path, data):
    with open(path, "wb") as f:
        f.write(gen_pseudo.render(data))


class CatalogCopy(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.dir = os.path.join(self.tmp, "i18n")
        shutil.copytree(gen_pseudo.DEFAULT_CATALOGS, self.dir,
                        ignore=lambda d, names: [n for n in names if n != "messages.json"
                                                 and not os.path.isdir(os.path.join(d, n))])

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def path(self, name):
        return os.path.join(self.dir, name, "messages.json")


class PseudoTextTest(unittest.TestCase):
    def test_texts(self):
        cases = [
            ("Open", "[!Óṗéñ!]"),
            ("Installed!", "[!Íñšţáĺĺéď!!]"),
            ("x" * 19, "[!" + "ẋ" * 19 + "!]"),
            ("x" * 20, "[!!" + "ẋ" * 20 + "!!]"),
            ("x" * 45, "[!!!" + "ẋ" * 45 + "!!!]"),
            ("Downloaded {downloaded, number}/{total, number}MB",
             "[!!!Ďóŵñĺóáďéď {downloaded, number}/{total, number}ṀḂ!!!]"),
            ("Couldn\u2019t load: {error}", "[!!Çóúĺďñ\u2019ţ ĺóáď: {error}!!]"),
            ("PID {pid} 42; a\u2026", "[!ṖÍĎ {pid} 42; á\u2026!]"),
        ]
        for english, want in cases:
            with self.subTest(english=english):
                self.assertEqual(gen_pseudo.pseudo_text(english), want)

    def test_every_ascii_letter_is_accented_and_stays_one_code_point(self):
        letters = "".join(chr(c) for c in range(ord("a"), ord("z") + 1))
        for text in (letters, letters.upper()):
            out = gen_pseudo.accent_outside_placeholders(text)
            self.assertEqual(len(out), len(text))
            self.assertTrue(all(o != t and ord(o) > 127 for o, t in zip(out, text)), out)

    def test_unbalanced_braces_are_refused(self):
        for bad in ("a {b", "a } b", "{a}}"):
            with self.subTest(text=bad), self.assertRaises(gen_pseudo.PseudoError):
                gen_pseudo.pseudo_text(bad)


class GenPseudoScriptTest(CatalogCopy):
    def run_script(self, *args):
        return subprocess.run([sys.executable, os.path.join(HERE, "gen_pseudo.py"), "--catalogs", self.dir, *args],
                              capture_output=True, text=True)

    def test_check_passes_on_checked_in_files_and_fails_after_an_english_change(self):
        self.assertEqual(self.run_script("--check").returncode, 0)
        default = read(self.path("default"))
        default[P + "action.open"]["defaultMessage"] = "Open now"
        write(self.path("default"), default)
        result = self.run_script("--check")
        self.assertEqual(result.returncode, 1)
        self.assertIn("out of date", result.stderr)
        self.assertEqual(self.run_script().returncode, 0)
        self.assertEqual(read(self.path("pseudo"))[P + "action.open"], "[!Óṗéñ ñóŵ!]")
        self.assertEqual(self.run_script("--check").returncode, 0)

    def test_generation_is_deterministic(self):
        with open(self.path("pseudo"), "rb") as f:
            before = f.read()
        os.remove(self.path("pseudo"))
        self.assertEqual(self.run_script().returncode, 0)
        with open(self.path("pseudo"), "rb") as f:
            self.assertEqual(f.read(), before)


class CheckCatalogsTest(CatalogCopy):
    def test_checked_in_catalogues_pass(self):
        result = subprocess.run([sys.executable, os.path.join(HERE, "check_catalogs.py")],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_fault_is_reported(self):
        def set_text(name, key, text):
            def change():
                data = read(self.path(name))
                data[P + key] = text
                write(self.path(name), data)
            return change

        def drop_key(name, key):
            def change():
                data = read(self.path(name))
                del data[P + key]
                write(self.path(name), data)
            return change

        def swap_first_two(name):
            def change():
                items = list(read(self.path(name)).items())
                items[0], items[1] = items[1], items[0]
                write(self.path(name), dict(items))
            return change

        def raw(name, text):
            def change():
                with open(self.path(name), "w", encoding="utf-8") as f:
                    f.write(text)
            return change

        def set_english(key, text):
            def change():
                data = read(self.path("default"))
                data[P + key]["defaultMessage"] = text
                write(self.path("default"), data)
            return change

        def remove(name):
            return lambda: os.remove(self.path(name))

        def extra_folder():
            os.mkdir(os.path.join(self.dir, "xx_XX"))
            shutil.copy(self.path("fr_FR"), os.path.join(self.dir, "xx_XX", "messages.json"))

        cases = [
            ("missing key", drop_key("de_DE", "action.open"), "de_DE", "missing keys: " + P + "action.open"),
            ("unknown key", set_text("ja_JP", "action.extra", "x"), "ja_JP", "unknown keys: " + P + "action.extra"),
            ("order", swap_first_two("it_IT"), "it_IT", "keys out of order"),
            ("translated argument", set_text("fr_FR", "status.installError", "Erreur\u00a0: {erreur}"), "fr_FR",
             "differ from the English"),
            ("plural form", set_text("de_DE", "status.installRetrying",
                                     "Neuer Versuch in {seconds, plural, one {# Sekunde} other {# Sekunden}}"),
             "de_DE", "nested '{'"),
            ("number form respelled", set_text("nl_NL", "status.downloadProgress",
                                               "{downloaded,number}/{total, number} MB"), "nl_NL",
             "neither {name} nor {name, number}"),
            ("number form dropped", set_text("sv_SE", "status.downloadProgress",
                                             "{downloaded}/{total, number} MB"), "sv_SE", "differ from the English"),
            ("stray brace", set_text("es_ES", "action.open", "Abrir}"), "es_ES", "stray '}'"),
            ("unclosed brace", set_text("es_LA", "action.open", "Abrir {"), "es_LA", "unclosed '{'"),
            ("ascii apostrophe", set_text("it_IT", "action.open", "L'app"), "it_IT", "ASCII apostrophe"),
            ("empty text", set_text("ko_KR", "action.open", " "), "ko_KR", "text is empty"),
            ("not a text", set_text("pt_BR", "action.open", 3), "pt_BR", "not a JSON string"),
            ("bad json", raw("th_TH", "{"), "th_TH", "not valid JSON"),
            ("not an object", raw("vi_VN", "[]\n"), "vi_VN", "not a JSON object"),
            ("duplicate key", raw("he_IL", '{\n  "a": "x",\n  "a": "y"\n}\n'), "he_IL", "duplicate key"),
            ("escaped form", raw("ar_SA", json.dumps(read(self.path("ar_SA")), indent=2) + "\n"), "ar_SA",
             "not in the stored form"),
            ("missing file", remove("zh_TW"), "zh_TW", "cannot read"),
            ("extra folder", extra_folder, "xx_XX", "unexpected catalogue folder"),
            ("stale pseudo", set_english("action.open", "Open it"), "pseudo", "out of date"),
            ("english argument added", set_english("action.open", "Open {appName}"), "fi_FI",
             "differ from the English"),
        ]
        pristine = self.dir + ".orig"
        shutil.copytree(self.dir, pristine)
        for label, change, where, message in cases:
            with self.subTest(label):
                shutil.rmtree(self.dir)
                shutil.copytree(pristine, self.dir)
                self.assertEqual(check_catalogs.check_all(self.dir), [])
                change()
                lines = check_catalogs.check_all(self.dir)
                self.assertTrue(any(where in line and message in line for line in lines),
                                "\n".join(lines) or "no problem reported")


def registry_package(folder, entries, version="9.9.9", file_date="2024-01-31"):
    os.makedirs(os.path.join(folder, "data", "json"))
    files = {"package.json": {"name": "language-subtag-registry", "version": version},
             "data/json/meta.json": {"File-Date": file_date},
             "data/json/registry.json": entries}
    for name, data in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            json.dump(data, f)


MINI_REGISTRY = [
    {"Type": "language", "Subtag": "zh"},
    {"Type": "language", "Subtag": "iw", "Preferred-Value": "he"},
    {"Type": "language", "Subtag": "he"},
    {"Type": "language", "Subtag": "qaa..qac"},
    {"Type": "extlang", "Subtag": "yue", "Preferred-Value": "yue", "Prefix": ["zh"]},
    {"Type": "script", "Subtag": "Hant"},
    {"Type": "region", "Subtag": "BU", "Preferred-Value": "MM"},
    {"Type": "region", "Subtag": "419"},
    {"Type": "variant", "Subtag": "heploc", "Preferred-Value": "alalc97", "Prefix": ["ja-Latn-hepburn"]},
    {"Type": "grandfathered", "Tag": "i-klingon", "Preferred-Value": "tlh"},
    {"Type": "grandfathered", "Tag": "zh-min"},
    {"Type": "redundant", "Tag": "zh-cmn-Hant", "Preferred-Value": "cmn-Hant"},
]


class GenLangtagDataTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def generate(self, entries, **package):
        folder = os.path.join(self.tmp, "pkg%d" % len(os.listdir(self.tmp)))
        registry_package(folder, entries, **package)
        return gen_langtag_data.generate(folder)

    def test_records(self):
        text = self.generate(MINI_REGISTRY)
        self.assertIn("npm package language-subtag-registry 9.9.9", text)
        records = [line for line in text.splitlines() if not line.startswith("#")]
        self.assertEqual(records, [
            "file-date\t2024-01-31",
            "language\the", "language\tiw\the", "language\tqaa", "language\tqab", "language\tqac",
            "language\tzh",
            "extlang\tyue\tyue\tzh",
            "script\thant",
            "region\t419", "region\tbu\tmm",
            "variant\theploc\talalc97",
            "grandfathered\ti-klingon\ttlh", "grandfathered\tzh-min",
            "redundant\tzh-cmn-hant\tcmn-hant",
        ])

    def test_range_expansion_carries_over(self):
        self.assertEqual(len(gen_langtag_data.expand_range("qaa..qtz")), 20 * 26)
        self.assertEqual(gen_langtag_data.expand_range("qaaz..qabb"), ["qaaz", "qaba", "qabb"])

    def test_bad_data_is_refused(self):
        def replaced(i, **fields):
            entries = [dict(e) for e in MINI_REGISTRY]
            entries[i].update(fields)
            return entries
        cases = [
            ("unknown type", replaced(0, Type="language-ish")),
            ("malformed language", replaced(0, Subtag="abcd")),
            ("malformed region", replaced(6, Subtag="B1")),
            ("tab in value", replaced(2, Subtag="h\te")),
            ("extlang without prefix", replaced(4, Prefix=[])),
            ("duplicate", MINI_REGISTRY + [{"Type": "script", "Subtag": "hant"}]),
            ("bad range", replaced(3, Subtag="qtz..qaa")),
            ("malformed preferred", replaced(1, **{"Preferred-Value": "h e"})),
            ("missing type", [e for e in MINI_REGISTRY if e["Type"] != "redundant"]),
            ("not a list", {"a": 1}),
        ]
        for label, entries in cases:
            with self.subTest(label), self.assertRaises(gen_langtag_data.RegistryError):
                self.generate(entries)
        with self.assertRaises(gen_langtag_data.RegistryError):
            self.generate(MINI_REGISTRY, file_date="yesterday")


class LangtagDataFileTest(unittest.TestCase):
    """The checked-in data file keeps the documented shape."""

    def test_checked_in_file(self):
        path = os.path.join(os.path.dirname(gen_langtag_data.DEFAULT_OUTPUT), "langtag_registry.tsv")
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[-1], "", "file must end with a newline")
        records = [line.split("\t") for line in lines[:-1] if not line.startswith("#")]
        self.assertEqual(records[0][0], "file-date")
        table = {}
        for fields in records[1:]:
            self.assertIn(fields[0], gen_langtag_data.TYPES)
            self.assertTrue(2 <= len(fields) <= 4 and fields[-1] != "" and fields[1] == fields[1].lower(), fields)
            self.assertNotIn(fields[1], table.setdefault(fields[0], {}))
            table[fields[0]][fields[1]] = fields[2:]
        self.assertEqual(list(table), gen_langtag_data.TYPES)
        for kind, value, rest in [("language", "iw", ["he"]), ("language", "in", ["id"]), ("language", "en", []),
                                  ("region", "bu", ["mm"]), ("region", "419", []), ("script", "hant", []),
                                  ("extlang", "yue", ["yue", "zh"]), ("grandfathered", "i-klingon", ["tlh"]),
                                  ("language", "qtz", []), ("region", "xz", [])]:
            self.assertEqual(table[kind].get(value), rest, (kind, value))


if __name__ == "__main__":
    unittest.main()
