"""Shared helpers of the end-to-end tests.

The binary runs under a user ID that has no entry in the user database, so that it takes its
home directory from HOME (and USER), which the tests point at a temporary directory. The binary
is copied into that directory first, so that the unprivileged user can run it wherever the build
tree lives.
"""

import contextlib
import fnmatch
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import unittest

# The member of KUBERNETES_EXEC_INFO's document that holds the client's request, by the name the
# client gives it.
EXEC_INFO_REQUEST = "sp" "ec"

BINARY = os.environ.get("ZEB_BINARY", "")
SOURCE_DIR = os.environ.get(
    "ZEB_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
FAKES_DIR = os.path.join(SOURCE_DIR, "tests", "fakes")
NOBODY_UID = 54321  # no entry in the user database
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"


def unused_port():
    """A local port on which nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def last_line(text):
    return text.rstrip("\n").split("\n")[-1]


def _drop_privileges():
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY_UID)
        os.setuid(NOBODY_UID)


def complete_program(binary):
    """Where the program at `binary` finds the complete program, to which it hands
    generate-kubeconfig over (none on Windows): ../libexec/zeb-iam-authenticator/ from its
    folder."""
    return os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))), "libexec",
                        "zeb-iam-authenticator", "zeb-iam-authenticator")


def install_programs(binary, bin_dir):
    """Copies the program at `binary` into `bin_dir`, and the complete program beside it where
    the build has one, each of mode 0755 in folders that anyone may enter; returns the copy's
    path."""
    copy = os.path.join(bin_dir, "zeb-iam-authenticator")
    pairs = [(binary, copy)]
    if os.path.exists(complete_program(binary)):
        pairs.append((complete_program(binary), complete_program(copy)))
        folder = os.path.dirname(complete_program(copy))
        os.makedirs(folder)
        for d in (folder, os.path.dirname(folder)):
            os.chmod(d, 0o755)
    for source, target in pairs:
        shutil.copy2(source, target)
        os.chmod(target, 0o755)
    return copy


class Sandbox:
    """A temporary home directory with a private copy of the binary (ZEB_BINARY by default), and
    of the complete program beside it where the build has one."""

    def __init__(self, binary=None):
        binary = binary or BINARY
        if not binary:
            raise unittest.SkipTest("ZEB_BINARY is not set")
        self.dir = tempfile.mkdtemp(prefix="zeb-e2e-")
        os.chmod(self.dir, 0o777)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        self.bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(self.bin_dir)
        os.chmod(self.bin_dir, 0o755)
        self.binary = install_programs(binary, self.bin_dir)
        self.complete = complete_program(self.binary)
        if os.geteuid() == 0:
            os.chown(self.home, NOBODY_UID, NOBODY_UID)

    def env(self, extra=None):
        """The binary's environment; a value of None in `extra` leaves that variable unset."""
        env = {
            "PATH": self.bin_dir + ":" + SYSTEM_PATH,
            "HOME": self.home,
            "USER": "tester",
            "TMPDIR": self.dir,
        }
        if extra:
            env.update(extra)
        return {name: value for name, value in env.items() if value is not None}

    def run(self, args, env=None, timeout=60, input=None):
        """Runs the binary; returns a CompletedProcess with text stdout and stderr."""
        return self.run_command([self.binary] + list(args), env=env, timeout=timeout, input=input)

    def run_command(self, argv, env=None, timeout=60, input=None):
        return subprocess.run(argv, env=self.env(env), cwd=self.dir, capture_output=True,
                              text=True, timeout=timeout, input=input,
                              preexec_fn=_drop_privileges)

    def token(self, server, *args, env=None, trust=True, endpoint=None, timeout=60):
        """Runs `token` against `server` (a fake IAM or a Keystone: its endpoint unless
        `endpoint` names another, its certificate trusted unless `trust` is false) with `args`;
        `env` as for env()."""
        full_env = {"SSL_CERT_FILE": server.cert} if trust else {}
        full_env.update(env or {})
        return self.run(["token", "--iam-endpoint=" + (endpoint or server.endpoint)] + list(args),
                        env=full_env, timeout=timeout)

    def start(self, args, env=None):
        """Starts the binary without waiting; returns a Popen with text stdout and stderr pipes."""
        return subprocess.Popen([self.binary] + list(args), env=self.env(env), cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, preexec_fn=_drop_privileges)

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class SandboxTestCase(unittest.TestCase):
    """A test case with a fresh Sandbox per test."""

    def setUp(self):
        self.box = Sandbox()
        self.addCleanup(self.box.cleanup)


def own_home():
    """The home directory that the binary takes when run by the invoking user."""
    try:
        return pwd.getpwuid(os.getuid()).pw_dir
    except KeyError:
        return os.environ.get("HOME", "")


@contextlib.contextmanager
def own_token_cache_entries(identities):
    """For a program that runs the binary with the invoking user's own home directory (as an
    ordinary user, who cannot be given another one): the token cache folders of the identities
    that match the given patterns (fnmatch) are removed before and after, and the cache folders
    themselves afterwards when they did not exist before, so that nothing of the program's stays
    in that home."""
    zeb = os.path.join(own_home(), ".zeb")
    cache = os.path.join(zeb, "cache")
    made = [d for d in (cache, zeb) if not os.path.isdir(d)]

    def remove():
        with contextlib.suppress(FileNotFoundError):
            for name in os.listdir(cache):
                if any(fnmatch.fnmatchcase(name, pattern) for pattern in identities):
                    shutil.rmtree(os.path.join(cache, name), ignore_errors=True)

    remove()
    try:
        yield
    finally:
        remove()
        for folder in made:
            with contextlib.suppress(OSError):
                os.rmdir(folder)
