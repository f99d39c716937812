"""Real peers for the end-to-end tests and the demo: a Keystone server (tests/peers) with an
administrator's client of its API, and kubectl, the installed one or Debian 12's unpacked from its
package."""

import atexit
import glob
import json
import os
import secrets
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

PEERS_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "peers"))
# Keystone is a package of Debian's own Python, whatever interpreter runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"
KEYSTONE_MODULE = "/usr/lib/python3/dist-packages/keystone"
START_SECONDS = 120


class Keystone:
    """Keystone on a free 127.0.0.1 port over HTTPS, set up from scratch, with the administrator
    "admin" of the project "admin". `start_seconds` tells how long it took to answer."""

    def __init__(self, lockout_failure_attempts=0):
        if not os.path.isdir(KEYSTONE_MODULE) or not os.access(SYSTEM_PYTHON, os.X_OK):
            raise unittest.SkipTest("Debian's python3-keystone is not installed")
        started = time.monotonic()
        self.dir = tempfile.mkdtemp(prefix="zeb-keystone-")
        os.chmod(self.dir, 0o755)
        self.work = os.path.join(self.dir, "keystone")
        os.mkdir(self.work, 0o700)
        self.cert = os.path.join(self.dir, "cert.pem")
        self.admin_password = secrets.token_urlsafe(18)
        # Keystone's plugin loader keeps a cache of entry points under XDG_CACHE_HOME, by default
        # in the home directory: this one lives and goes with the server's folder.
        env = dict(os.environ, KEYSTONE_ADMIN_PASSWORD=self.admin_password,
                   XDG_CACHE_HOME=os.path.join(self.work, "cache"))
        self.proc = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(PEERS_DIR, "keystone_server.py"), "--dir", self.work,
             "--cert-out", self.cert, "--max-seconds", "1800",
             "--lockout-failure-attempts", str(lockout_failure_attempts)],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env, text=True)
        try:
            line = self._first_line()
            if not line.startswith("PORT "):
                raise RuntimeError("Keystone did not start: %r\n%s" % (line, self.log_tail()))
            self.port = int(line.split()[1])
            self.endpoint = "https://127.0.0.1:%d" % self.port
            # Straight to 127.0.0.1, whatever proxy the environment names.
            self.opener = urllib.request.build_opener(
                urllib.request.ProxyHandler({}), urllib.request.HTTPSHandler(
                    context=ssl.create_default_context(cafile=self.cert)))
            self.admin_token = ""
            self.admin_token = self.login({"name": "admin", "domain": {"id": "default"}},
                                          self.admin_password,
                                          {"project": {"name": "admin",
                                                       "domain": {"id": "default"}}})
        except BaseException:
            self.stop()
            raise
        self.start_seconds = time.monotonic() - started

    @classmethod
    def start(cls, attempts=2, **options):
        """A started Keystone. A failed start is reported on standard error and tried again:
        one start in a few dozen runs failed within seconds, and its cause is not known yet."""
        for attempt in range(1, attempts + 1):
            try:
                return cls(**options)
            except (RuntimeError, OSError) as e:
                if attempt == attempts:
                    raise
                sys.stderr.write("Keystone start %d of %d failed, trying again:\n%s\n"
                                 % (attempt, attempts, e))

    def _first_line(self):
        # Set-up takes seconds; a hung start must not hold the test run.
        timer = threading.Timer(START_SECONDS, self.proc.kill)
        timer.start()
        try:
            return self.proc.stdout.readline()
        finally:
            timer.cancel()

    def log_tail(self, lines=30):
        try:
            with open(os.path.join(self.work, "keystone.log")) as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- the API ------------------------------------------------------------------------------

    def call(self, method, path, body=None, token=None, headers=None):
        """One request, with the administrator's token unless `token` is given ("" for none);
        returns (status, headers, parsed JSON body or None)."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.endpoint + path, data=data, method=method)
        req.add_header("Content-Type", "application/json")
        token = self.admin_token if token is None else token
        if token:
            req.add_header("X-Auth-Token", token)
        for name, value in (headers or {}).items():
            req.add_header(name, value)
        try:
            with self.opener.open(req, timeout=30) as resp:
                status, answer, raw = resp.status, resp.headers, resp.read()
        except urllib.error.HTTPError as e:
            status, answer, raw = e.code, e.headers, e.read()
        return status, answer, (json.loads(raw) if raw.strip() else None)

    def admin(self, method, path, body=None):
        status, _, answer = self.call(method, path, body)
        if status >= 300:
            raise RuntimeError("%s %s: %d %s\n%s" % (method, path, status, answer,
                                                     self.log_tail()))
        return answer

    def login(self, user, password, scope):
        status, headers, answer = self.call("POST", "/v3/auth/tokens", {"auth": {
            "identity": {"methods": ["password"],
                         "password": {"user": dict(user, password=password)}},
            "scope": scope}}, token="")
        if status != 201:
            raise RuntimeError("login of %s: %d %s\n%s" % (user["name"], status, answer,
                                                            self.log_tail()))
        return headers["X-Subject-Token"]

    def create_domain(self, name):
        return self.admin("POST", "/v3/domains", {"domain": {"name": name}})["domain"]["id"]

    def create_project(self, name, domain_id):
        return self.admin("POST", "/v3/projects",
                          {"project": {"name": name, "domain_id": domain_id}})["project"]["id"]

    def create_user(self, name, domain_id, password, enabled=True, password_expired=False):
        """A user; with `password_expired` the password must be changed before any login."""
        user = {"name": name, "domain_id": domain_id, "password": password, "enabled": enabled}
        user_id = self.admin("POST", "/v3/users", {"user": user})["user"]["id"]
        if not password_expired:
            # Keystone looks at this option only when a password is set on an existing user.
            self.admin("PATCH", "/v3/users/" + user_id, {"user": {
                "password": password,
                "options": {"ignore_change_password_upon_first_use": True}}})
            self.revoked_at = time.time()
        return user_id

    def settle(self):
        """Waits until tokens issued from now on are valid. Setting a password revokes the
        user's earlier tokens, and Keystone, which counts token times in whole seconds, also
        refuses those issued later within the same second."""
        wait = int(getattr(self, "revoked_at", 0)) + 1.05 - time.time()
        if wait > 0:
            time.sleep(wait)

    def role_id(self, name):
        (role,) = self.admin("GET", "/v3/roles?name=" + name)["roles"]
        return role["id"]

    def grant(self, project_id, user_id, role_id):
        self.admin("PUT", "/v3/projects/%s/users/%s/roles/%s" % (project_id, user_id, role_id))

    def validate(self, token):
        """Keystone's own check of a token: (status, the token's description or None)."""
        status, _, answer = self.call("GET", "/v3/auth/tokens", headers={"X-Subject-Token": token})
        return status, (answer or {}).get("token")

    def requests(self):
        """Every request Keystone answered so far, as (method, path, status) in order."""
        try:
            with open(os.path.join(self.work, "access.log")) as f:
                return [tuple(line.split()) for line in f]
        except FileNotFoundError:
            return []

    def token_requests(self):
        return [r for r in self.requests() if r[:2] == ("POST", "/v3/auth/tokens")]


# --- kubectl ------------------------------------------------------------------------------------

KUBECTL_PACKAGE = "kubernetes-client"  # Debian 12: kubectl 1.20
# Beside the build folders, which `make clean` removes with it: the tests and the demo leave
# nothing in the home directory.
DEB_CACHE = os.path.normpath(os.path.join(PEERS_DIR, "..", "..", "build-downloads", "debs"))
_unpacked_kubectl = None


def kubectl():
    """The kubectl on PATH, else Debian's (debian_kubectl): the tests and the demo talk to
    kubectl on a machine that has none installed, too."""
    return shutil.which("kubectl") or debian_kubectl()


def kubectls():
    """The kubectls that a written entry must work with, as (name, path): the one on PATH when
    there is one, and Debian 12's 1.20."""
    found = []
    if shutil.which("kubectl"):
        found.append(("installed kubectl", shutil.which("kubectl")))
    found.append(("Debian 12 kubectl 1.20", debian_kubectl()))
    return found


def kubectl_version(path):
    """(major, minor) of a kubectl's client."""
    result = subprocess.run([path, "version", "--client", "-o", "json"], capture_output=True,
                            text=True, timeout=60, check=True)
    version = json.loads(result.stdout)["clientVersion"]
    return int(version["major"]), int(version["minor"].rstrip("+"))


def debian_kubectl():
    """The kubectl of Debian's kubernetes-client, never installed: the package is downloaded once
    into DEB_CACHE and unpacked once per process into a temporary folder that is removed at exit
    (readable by all, as the tests run it under an unprivileged user ID)."""
    global _unpacked_kubectl
    if _unpacked_kubectl is None:
        deb = _kubectl_package()
        folder = tempfile.mkdtemp(prefix="zeb-kubectl-")
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o755)
        subprocess.run(["dpkg-deb", "-x", deb, folder], check=True, timeout=120)
        path = os.path.join(folder, "usr", "bin", "kubectl")
        if not os.access(path, os.X_OK):
            raise RuntimeError("%s holds no usr/bin/kubectl" % deb)
        _unpacked_kubectl = path
    return _unpacked_kubectl


def lasting_kubectl(folder):
    """The path of kubectl() for programs that run after this process: the one on PATH, else
    Debian's, unpacked once into `folder` (which is made for it and then kept)."""
    on_path = shutil.which("kubectl")
    if on_path:
        return os.path.abspath(on_path)
    unpacked = os.path.join(folder, "usr", "bin", "kubectl")
    if os.access(unpacked, os.X_OK):
        return unpacked
    deb = _kubectl_package()
    parent = os.path.dirname(os.path.abspath(folder))
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".kubectl-", dir=parent)
    try:
        subprocess.run(["dpkg-deb", "-x", deb, work], check=True, timeout=120)
        os.chmod(work, 0o755)
        try:
            os.rename(work, folder)
        except OSError:
            # Another test unpacked it first.
            if not os.access(unpacked, os.X_OK):
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if not os.access(unpacked, os.X_OK):
        raise RuntimeError("%s holds no usr/bin/kubectl" % deb)
    return unpacked


def _apt_download(directory):
    return subprocess.run(["apt-get", "download", "-q", KUBECTL_PACKAGE], cwd=directory,
                          capture_output=True, text=True, timeout=300)


def _kubectl_package():
    """The path of the kubernetes-client package in DEB_CACHE, downloaded when it is not there."""
    debs = sorted(glob.glob(os.path.join(DEB_CACHE, KUBECTL_PACKAGE + "_*.deb")))
    if debs:
        return debs[-1]
    if shutil.which("apt-get") is None:
        raise unittest.SkipTest("apt-get is not available to fetch " + KUBECTL_PACKAGE)
    os.makedirs(DEB_CACHE, exist_ok=True)
    download = tempfile.mkdtemp(prefix="download-", dir=DEB_CACHE)
    os.chmod(download, 0o755)  # apt's download user writes here
    try:
        result = _apt_download(download)
        if result.returncode != 0 and os.geteuid() == 0:
            # A machine whose package lists were never fetched knows no candidate yet.
            subprocess.run(["apt-get", "update", "-qq"], capture_output=True, timeout=300)
            result = _apt_download(download)
        fetched = glob.glob(os.path.join(download, KUBECTL_PACKAGE + "_*.deb"))
        if result.returncode != 0 or len(fetched) != 1:
            raise RuntimeError("apt-get download %s failed:\n%s" % (KUBECTL_PACKAGE,
                                                                   result.stderr))
        deb = os.path.join(DEB_CACHE, os.path.basename(fetched[0]))
        os.replace(fetched[0], deb)
        return deb
    finally:
        shutil.rmtree(download, ignore_errors=True)


if __name__ == "__main__":
    # For the C++ tests: `peers.py kubectl FOLDER` prints the path of lasting_kubectl(FOLDER).
    if len(sys.argv) != 3 or sys.argv[1] != "kubectl":
        sys.exit("usage: peers.py kubectl FOLDER")
    try:
        print(lasting_kubectl(sys.argv[2]))
    except (unittest.SkipTest, RuntimeError, OSError, subprocess.SubprocessError) as e:
        sys.exit("no kubectl: %s" % e)
