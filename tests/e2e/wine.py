"""Running the Windows build under Wine, for the Windows end-to-end tests.

Every test runs in the build folder's Wine prefix (ZEB_WINEPREFIX), whose wineserver
scripts/windows.sh keeps running: a start of Wine then takes a fraction of a second instead of
seconds. Wine refuses a prefix of another user, so these tests run as the invoking user, and the
Windows user profile of the prefix is the program's home: the tests remove what they leave there.
"""

import os
import subprocess
import unittest

import harness

WINEPREFIX = os.environ.get("ZEB_WINEPREFIX", "")
WINE_RUN = os.path.join(harness.SOURCE_DIR, "scripts", "wine-run.sh")


def require():
    """Skips the calling test class when the Windows build did not set it up."""
    if not (harness.BINARY and WINEPREFIX):
        raise unittest.SkipTest("ZEB_BINARY and ZEB_WINEPREFIX are not set")


def env(extra=None):
    """The environment of a Windows program; a value of None leaves that variable unset."""
    values = dict(os.environ, WINEPREFIX=WINEPREFIX, WINEDEBUG="-all")
    values.update(extra or {})
    return {name: value for name, value in values.items() if value is not None}


def run(argv, extra_env=None, timeout=120, input=None, text=True, cwd=None):
    """Runs a Windows program (a path on this machine, or a Windows path) under Wine."""
    return subprocess.run([WINE_RUN] + list(argv), env=env(extra_env), capture_output=True,
                          text=text, timeout=timeout, input=input, cwd=cwd)


def host_path(windows_path):
    """The path on this machine of a path on the prefix's C: drive."""
    drive, _, rest = windows_path.partition(":")
    if drive.upper() != "C":
        raise ValueError("not on C: " + windows_path)
    return os.path.join(WINEPREFIX, "drive_c", *[p for p in rest.split("\\") if p])


def profile():
    """The Windows user profile folder of the prefix (the program's home), on this machine."""
    result = run(["cmd", "/c", "echo %USERPROFILE%"])
    return host_path(result.stdout.strip())


def reg_query(key, value):
    """The data of a registry value, None when it is not there."""
    result = run(["reg", "query", key, "/v", value])
    for line in result.stdout.splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) >= 2 and fields[0].lower() == value.lower() and fields[1].startswith("REG_"):
            return fields[2] if len(fields) == 3 else ""
    return None


def windows_path(path):
    """A path on this machine as the Windows program names it (Wine's Z: drive is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")
