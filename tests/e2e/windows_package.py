"""The Windows packages under Wine: the version resource of the .exe says what --version says,
the zip holds the program, README and licence, and the installer installs into Program Files,
adds the folder to the user's PATH once, and its uninstaller takes both back, silently."""

import os
import struct
import time
import unittest
import zipfile

import harness
import wine

ZIP = os.environ.get("ZEB_WINDOWS_ZIP", "")
INSTALLER = os.environ.get("ZEB_WINDOWS_INSTALLER", "")
INSTALL_DIR = "C:\\Program Files\\zeb-iam-authenticator"
UNINSTALL_KEY = ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                 "zeb-iam-authenticator")


def _align(offset):
    return (offset + 3) & ~3


def _version_node(data, offset):
    """(key, value, children, length) of the VS_VERSIONINFO node at `offset`: a header of three
    16-bit words (length, value length, type: 1 for text), a UTF-16 key, the value, then the
    children, each part aligned to 4 bytes."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + 6
    while data[end:end + 2] != b"\0\0":
        end += 2
    key = data[offset + 6:end].decode("utf-16-le")
    start = _align(end + 2)
    size = value_length * 2 if kind == 1 else value_length
    value = data[start:start + size]
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    children = []
    child = _align(start + size)
    while child < offset + length:
        node = _version_node(data, child)
        children.append(node)
        child = _align(child + node[3])
    return key, value, children, length


def version_strings(path):
    """The texts of the StringFileInfo tables of an executable's version resource."""
    with open(path, "rb") as f:
        data = f.read()
    mark = "VS_VERSION_INFO".encode("utf-16-le")
    at = data.find(mark)
    if at < 6:
        raise AssertionError("%s has no version resource" % path)
    _, _, children, _ = _version_node(data, at - 6)
    strings = {}
    for key, _, tables, _ in children:
        if key == "StringFileInfo":
            for _, _, entries, _ in tables:
                strings.update({name: value for name, value, _, _ in entries})
    return strings


def version_lines(text):
    """{"Version": ..., "GitCommit": ..., "BuildDate": ...} of a --version text."""
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


class VersionAndZipTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        wine.require()

    def test_version_resource_says_what_version_prints(self):
        result = wine.run([harness.BINARY, "--version"])
        self.assertEqual(result.returncode, 0, result.stderr)
        printed = version_lines(result.stdout)
        strings = version_strings(harness.BINARY)
        self.assertTrue(printed.get("GitCommit") and printed.get("BuildDate"), result.stdout)
        self.assertEqual(
            {name: strings.get(name) for name in
             ("FileVersion", "ProductVersion", "GitCommit", "BuildDate")},
            {"FileVersion": printed["Version"], "ProductVersion": printed["Version"],
             "GitCommit": printed["GitCommit"], "BuildDate": printed["BuildDate"]})
        self.assertEqual(strings.get("OriginalFilename"), "zeb-iam-authenticator.exe")

    def test_zip_holds_the_program_readme_and_licence(self):
        if not ZIP:
            self.skipTest("ZEB_WINDOWS_ZIP is not set")
        expected = {
            "zeb-iam-authenticator.exe": harness.BINARY,
            "README.md": os.path.join(harness.SOURCE_DIR, "README.md"),
            "LICENSE.txt": os.path.join(harness.SOURCE_DIR, "LICENSE"),
        }
        with zipfile.ZipFile(ZIP) as z:
            self.assertEqual(sorted(z.namelist()), sorted(expected))
            for name, path in expected.items():
                with open(path, "rb") as f:
                    self.assertEqual(z.read(name), f.read(), name)


class InstallerTest(unittest.TestCase):
    """One install, a second install over it, one uninstall, each run with /S."""

    @classmethod
    def setUpClass(cls):
        wine.require()
        if not INSTALLER:
            raise unittest.SkipTest("ZEB_WINDOWS_INSTALLER is not set")

    def set_user_path(self, value):
        if value is None:
            wine.run(["reg", "delete", "HKCU\\Environment", "/v", "Path", "/f"])
        else:
            result = wine.run(["reg", "add", "HKCU\\Environment", "/v", "Path", "/t",
                               "REG_EXPAND_SZ", "/d", value, "/f"])
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def uninstall(self):
        uninstaller = os.path.join(wine.host_path(INSTALL_DIR), "uninstall.exe")
        if not os.path.exists(uninstaller):
            return
        result = wine.run([uninstaller, "/S"])
        self.assertEqual(result.returncode, 0, result.stderr)
        # The uninstaller runs on from a copy of itself, so that it can remove its own file.
        deadline = time.monotonic() + 60
        while os.path.exists(wine.host_path(INSTALL_DIR)) and time.monotonic() < deadline:
            time.sleep(0.2)

    def test_install_then_uninstall(self):
        saved = wine.reg_query("HKCU\\Environment", "Path")
        self.addCleanup(self.set_user_path, saved)
        self.addCleanup(self.uninstall)
        self.set_user_path("C:\\tools")
        folder = wine.host_path(INSTALL_DIR)

        for _ in range(2):
            result = wine.run([INSTALLER, "/S"], timeout=300)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(folder)), [
                "LICENSE.txt", "README.md", "uninstall.exe", "zeb-iam-authenticator.exe"])
            # Added at the end, once however often the installer runs.
            self.assertEqual(wine.reg_query("HKCU\\Environment", "Path"),
                             "C:\\tools;" + INSTALL_DIR)
        with open(os.path.join(folder, "zeb-iam-authenticator.exe"), "rb") as installed, \
                open(harness.BINARY, "rb") as built:
            self.assertEqual(installed.read(), built.read())
        installed = wine.run([INSTALL_DIR + "\\zeb-iam-authenticator.exe", "--version"])
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn("Version: ", installed.stdout)
        self.assertIsNotNone(wine.reg_query(UNINSTALL_KEY, "UninstallString"))

        self.uninstall()
        self.assertFalse(os.path.exists(folder), "the uninstaller left %s" % folder)
        self.assertEqual(wine.reg_query("HKCU\\Environment", "Path"), "C:\\tools")
        self.assertIsNone(wine.reg_query(UNINSTALL_KEY, "UninstallString"))


if __name__ == "__main__":
    unittest.main()
