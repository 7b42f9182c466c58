"""The Windows installer's whole job under Wine, driven through the stand-in engine's page as the page
drives the bridge (run by run_in_wine_machine.sh, which makes the machine). One installer session
goes through the cases in order, each step bounded in time."""
import json
import os
import subprocess
import time
import unittest

from stand_in_page import StandInPage

WORK = os.environ["KELVRA_E2E_WORK"]
STATE = os.environ["KELVRA_E2E_SERVICE_STATE"]
DEFAULT_APP = "Kelvra Dev"
SECOND_APP = "Kelvra Calendar"  # offered as a setup program
UNINSTALL_LIST = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
LEGACY_KEY = UNINSTALL_LIST + r"\KelvraSim.Kelvra_Dev"
SECOND_APP_KEY = UNINSTALL_LIST + r"\KelvraSim.Kelvra_Calendar"
SETUP_SECONDS = 5  # each run of a setup program


def windows_path(path):
    """The path as the prefix's programs see it (drive Z:)."""
    return "Z:" + path.replace("/", "\\")


def wine(*args, **kwargs):
    return subprocess.run(["wine", *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60, **kwargs)


def lines_of(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def installed(statuses):
    """Whether the statuses end an install: a step's success leaves the app upgradable until the end."""
    return any(s.get("installationStatus") == "Success" and s.get("isInstalled") and not s.get("canUpgrade")
               for s in statuses)


def ends_of_logs():
    """The end of the installer's debug log and of what it wrote to stderr (WinHTTP's warnings among it)."""
    return ("the debug log ends:\n" + "\n".join(lines_of(os.path.join(WORK, "debug.log"))[-15:]) +
            "\nthe program's stderr ends:\n" + "\n".join(lines_of(os.path.join(WORK, "program.err"))[-10:]))


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s; {ends_of_logs()}")
        time.sleep(0.2)


class InstallerSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A legacy install of the default app, made by its setup program: the automatic install is
        # then an upgrade over it, whose uninstaller must run to completion.
        seeded = wine(os.environ["KELVRA_E2E_SIM_SETUP"], "install", "--name", DEFAULT_APP, "--version", "25.1.0", "/s")
        assert seeded.returncode == 0, seeded.stderr
        cls.page = StandInPage()
        os.environ["KELVRA_STAND_IN_PAGE"] = str(cls.page.port)
        cls.output = os.path.join(WORK, "program.out")
        cls.debug_log = os.path.join(WORK, "debug.log")
        with open(cls.output, "w") as out, open(os.path.join(WORK, "program.err"), "w") as err:
            cls.installer = subprocess.Popen(
                ["wine", os.environ["KELVRA_E2E_RECORDER"], windows_path(cls.debug_log),
                 windows_path(os.environ["KELVRA_E2E_INSTALLER"])], stdout=out, stderr=err,
                # WinHTTP's own account of a failed connection, shown when a step fails.
                env={**os.environ, "WINEDEBUG": "warn+winhttp", "KELVRA_SIM_SETUP_SLOW_MS": str(SETUP_SECONDS * 1000)})
        try:
            # A fresh prefix starts its first program slowly on a busy machine.
            cls.page.connect(timeout=180, still_running=lambda: cls.installer.poll() is None)
        except TimeoutError as e:
            cls.installer.kill()
            cls.installer.wait(10)
            raise AssertionError(f"{e} (the installer's exit code: {cls.installer.returncode}); {ends_of_logs()}")
        cls.page.start_up()

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        if cls.installer.poll() is None:
            cls.installer.kill()
            cls.installer.wait(10)

    def ran_lines(self):
        return [line for line in lines_of(self.output) if line.startswith("Ran ")]

    def test_1_the_default_app_installs_by_itself_over_its_legacy_install_and_is_opened(self):
        self.page.wait_until(lambda: installed(self.page.updates(DEFAULT_APP)), 120, "the default app installed")
        wait_for(lambda: self.ran_lines(), 30, "the default app opened")
        self.assertEqual(self.ran_lines(), ["Ran kelvra-dev://open"])
        # The legacy install's uninstaller ran to its end: its entry is gone from the prefix's registry.
        self.assertNotEqual(wine("reg", "query", LEGACY_KEY).returncode, 0, "the legacy entry is still there")
        apps = {app["appName"]: app for app in self.page.call("GetAvailableApps")["apps"]}
        self.assertTrue(apps[DEFAULT_APP]["appInstallationStatus"]["isInstalled"], apps[DEFAULT_APP])

    def test_2_open_runs_the_installed_app(self):
        before = len(self.ran_lines())
        self.page.call("LaunchApp", DEFAULT_APP, timeout=60)
        wait_for(lambda: len(self.ran_lines()) > before, 30, "Open")
        self.assertEqual(self.ran_lines()[-1], "Ran kelvra-dev://open")

    def test_3_a_second_app_installs_with_progress_and_its_download_pauses_and_resumes(self):
        # The download goes out in pieces over 10 s, so it can be paused on its way.
        with open(os.path.join(STATE, "faults.json"), "w") as f:
            json.dump({"artifact_delay_ms": 10000}, f)
        self.page.call("InstallOrUpgradeAppByName", SECOND_APP, "single_app")

        def downloading():
            return any(s.get("installationStatus") == "InProgress" and s.get("installationPercentage", -1) > 0
                       for s in self.page.updates(SECOND_APP))
        self.page.wait_until(downloading, 60, "the download under way")
        self.page.call("PauseInstallation", SECOND_APP)
        paused = self.page.wait_for_status(SECOND_APP, "Paused", timeout=60)
        self.assertLess(paused.get("installationPercentage", 0), 100, paused)
        with open(os.path.join(STATE, "faults.json"), "w") as f:
            json.dump({}, f)
        before = len(self.page.updates(SECOND_APP))
        self.page.call("InstallOrUpgradeAppByName", SECOND_APP, "single_app")
        self.page.wait_until(lambda: installed(self.page.updates(SECOND_APP)[before:]), 120, "the resumed install")
        percents = [s.get("installationPercentage", -1) for s in self.page.updates(SECOND_APP)
                    if s.get("installationStatus") == "InProgress" and s.get("installationPercentage", -1) >= 0]
        self.assertIn(100, percents, percents)
        # The setup program registered the app in the prefix's registry.
        self.assertEqual(wine("reg", "query", SECOND_APP_KEY).returncode, 0, "the setup program did not register the app")

    def test_4_a_setup_program_still_finishes_after_the_window_is_closed(self):
        # The app is removed behind the installer's back, so that installing it runs its setup program again.
        removed = wine(os.environ["KELVRA_E2E_SIM_SETUP"], "uninstall", "--name", SECOND_APP, "/S")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.page.call("GetAvailableApps")
        before = len(self.page.updates(SECOND_APP))
        self.page.call("InstallOrUpgradeAppByName", SECOND_APP, "single_app")
        self.page.wait_until(lambda: any(s.get("statusMessageKey") == "desktopWindowsInstaller.status.installingApp"
                                         for s in self.page.updates(SECOND_APP)[before:]), 60, "the setup program running")
        self.page.close_window()
        wait_for(lambda: self.installer.poll() is not None, 60, "the installer ending after its window closed")
        self.assertEqual(self.installer.returncode, 0)
        # Closing abandons the setup program, never kills it: it registers the app after the installer ended.
        self.assertNotEqual(wine("reg", "query", SECOND_APP_KEY).returncode, 0, "the setup program did not take its time")
        wait_for(lambda: wine("reg", "query", SECOND_APP_KEY).returncode == 0, SETUP_SECONDS + 30,
                 "the setup program finishing")

    def test_9_the_lifecycle_events_reach_the_service(self):
        def uploaded():
            return [json.loads(line).get("event_type") for line in lines_of(os.path.join(STATE, "uploads.jsonl"))]
        # Events go out while the program runs and when it closes.
        wait_for(lambda: self.installer.poll() is not None, 60, "the installer ending")
        self.assertIn("desktop_installer_lifecycle", uploaded())


if __name__ == "__main__":
    unittest.main(verbosity=2)
