"""Secrets kept outside the kubeconfig: the credentials file and the desktop keyring (a real
gnome-keyring-daemon on a private D-Bus session bus), through kubectl, token and logout.

The keyring tests run the binary, kubectl and the daemons as a throw-away user whose home is a
temporary folder: D-Bus serves only users of the user database, and the binary then takes that
home from the database, so the real home is never touched. Creating that user needs root; run as
another user, the keyring tests are skipped (the file-store and no-bus tests run either way)."""

import contextlib
import json
import os
import pwd
import re
import secrets
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import fakes
import harness
import peers

SECRET = "st0red s3cret #;\""
USER_SECRET = "alice-" + SECRET
PASSWORD_ARGS = ["--domain-name=dom", "--user-name=alice", "--password=" + USER_SECRET]
AKSK_ARGS = ["--ak=AKID", "--sk=" + SECRET]
METHODS = [("password", PASSWORD_ARGS, "dom/alice/proj", "PASSWORD"),
           ("access key", AKSK_ARGS, "AKID/proj", "SECRET_ACCESS_KEY")]
# A bound for everything a daemon or the binary does here.
WAIT_SECONDS = 20


def fake_iam():
    return fakes.FakeIAM("--user", "dom/alice=" + USER_SECRET, "--aksk", "AKID=" + SECRET)


def generate(run, iam, store, credentials, extra=()):
    """generate-kubeconfig into the home's kubeconfig; a host of three labels gives no region."""
    return run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                "--iam-endpoint=" + iam.endpoint, "--project-name=proj",
                "--secret-store=" + store] + credentials + list(extra),
               env={"SSL_CERT_FILE": iam.cert})


class StoreChecks:
    """What both stores must do, given `self.run`, `self.run_command` and `self.home`."""

    def check_store(self, store, stored_secret_visible):
        iam = fake_iam()
        self.addCleanup(iam.stop)
        api = fakes.FakeAPIServer()
        self.addCleanup(api.stop)
        kubectl_path = peers.kubectl()
        kubeconfig = os.path.join(self.home, ".kube", "config")
        for name, credentials, identity, variable in METHODS:
            with self.subTest(store=store, method=name):
                iam.control("POST", "/__control/reset", {})
                made = generate(self.run, iam, store, credentials)
                self.assertEqual(made.returncode, 0, made.stderr)
                with open(kubeconfig) as f:
                    text = f.read()
                self.assertNotIn("s3cret", text)
                self.assertIn("--secret-store=" + store, text)
                stored_secret_visible(identity)

                moved = self.run_command([kubectl_path, "config", "set-cluster", "zeb-cluster-",
                                          "--server=" + api.endpoint])
                self.assertEqual(moved.returncode, 0, moved.stderr)
                # The cached token of the validation is served; a stray secret in kubectl's
                # environment does not win over the stored one.
                shutil.rmtree(os.path.join(self.home, ".zeb", "cache"))
                kubectl = self.run_command(
                    [kubectl_path, "--certificate-authority=" + api.cert, "get", "--raw",
                     "/api/v1/namespaces/default/pods"],
                    env={"SSL_CERT_FILE": iam.cert, variable: "stray"}, timeout=120)
                self.assertEqual(kubectl.returncode, 0, kubectl.stderr)
                issued = [r for r in iam.requests() if r.get("token")]
                self.assertEqual(len(issued), 2, iam.requests())  # validation, then kubectl
                self.assertEqual(api.requests()[-1]["authorization"],
                                 "Bearer " + issued[-1]["token"])

                # A hit reads no stored secret: it works with the store out of reach.
                with self.store_out_of_reach() as env:
                    again = self.run_command(
                        [kubectl_path, "--certificate-authority=" + api.cert, "get", "--raw",
                         "/api/v1/namespaces/default/pods"],
                        env=dict(env, SSL_CERT_FILE=iam.cert), timeout=120)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(len([r for r in iam.requests() if r.get("token")]), 2)
                # Storing the secret again ends the cached token: the next run fetches anew.
                made = generate(self.run, iam, store, credentials)
                self.assertEqual(made.returncode, 0, made.stderr)
                moved = self.run_command([kubectl_path, "config", "set-cluster", "zeb-cluster-",
                                          "--server=" + api.endpoint])
                self.assertEqual(moved.returncode, 0, moved.stderr)
                kubectl = self.run_command(
                    [kubectl_path, "--certificate-authority=" + api.cert, "get", "--raw",
                     "/api/v1/namespaces/default/pods"], env={"SSL_CERT_FILE": iam.cert},
                    timeout=120)
                self.assertEqual(kubectl.returncode, 0, kubectl.stderr)
                self.assertEqual(len([r for r in iam.requests() if r.get("token")]), 4)

                out = self.run(["logout", "--project-name=proj"] + credentials[:-1])
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn("Removed the token cache", out.stdout)
                self.assertIn('of "%s" from' % identity, out.stdout)
                self.assertNotIn("s3cret", out.stdout + out.stderr)

                before = len(iam.requests())
                token = self.run(["token", "--iam-endpoint=" + iam.endpoint,
                                  "--project-name=proj", "--secret-store=" + store] +
                                 credentials[:-1], env={"SSL_CERT_FILE": iam.cert})
                self.assertEqual(token.returncode, 1)
                self.assertIn('stored for "%s"' % identity, token.stderr)
                self.assertIn("--secret-store=" + store, token.stderr)
                self.assertEqual(len(iam.requests()), before, "no request without the secret")


    def check_colliding_names(self, store, file_under):
        """Identities whose names earlier versions joined into one ("acme_ops" and "acme" with
        "ops"; the key "AK" in "x_proj" and "AK_x" in "proj") keep their secrets, their failure
        records and their logout apart; a secret filed under an earlier name is read only where
        that name was one identity's. `file_under(name, earlier)` moves the secret filed under
        `name` to the name an earlier version would have used."""
        iam = fakes.FakeIAM("--user", "acme_ops/acme_ops=pw-of-acme_ops",
                            "--user", "acme/ops=pw-of-ops", "--user", "solo/solo=pw-of-solo",
                            "--aksk", "AK=sk-of-AK", "--aksk", "AK_x=sk-of-AK_x")
        self.addCleanup(iam.stop)
        trust = {"SSL_CERT_FILE": iam.cert}
        endpoint = ["--iam-endpoint=" + iam.endpoint]
        main = ["--domain-name=acme_ops", "--project-name=r1"]
        user = ["--domain-name=acme", "--user-name=ops", "--project-name=r1"]
        key = ["--ak=AK", "--project-name=x_proj"]
        other_key = ["--ak=AK_x", "--project-name=proj"]

        def keep(account, secret, validation=True):
            made = self.run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                             "--kubeconfig=" + os.path.join(self.home, "kubeconfig"),
                             "--secret-store=" + store, "--validation=%s" % validation] +
                            endpoint + account + [secret], env=trust)
            self.assertEqual(made.returncode, 0, made.stderr)

        def token(account, fresh=True):
            if fresh:  # no cached token, no remembered failure
                shutil.rmtree(os.path.join(self.home, ".zeb", "cache"), ignore_errors=True)
            before = len(iam.requests())
            run = self.run(["token", "--token-only", "--secret-store=" + store] + endpoint +
                           account, env=trust)
            return run, iam.requests()[before:]

        def refused_unstored(account, name):
            run, sent = token(account)
            self.assertEqual(run.returncode, 1, run.stdout)
            self.assertIn('stored for "%s"' % name, run.stderr)
            self.assertEqual(sent, [], "nothing is sent without a secret of its own")

        def served(account, want_sent, fresh=True):
            run, sent = token(account, fresh)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual([r["status"] for r in sent], [201])
            self.assertIn(want_sent, sent[0]["body"] + json.dumps(sent[0].get("headers", {})))

        with self.subTest(store=store, what="a secret of one is not another's"):
            keep(main, "--password=pw-of-acme_ops")
            refused_unstored(user, "acme/ops/r1")
            keep(key, "--sk=sk-of-AK")
            refused_unstored(other_key, "AK_x/proj")
        with self.subTest(store=store, what="each its own, and logout of one"):
            keep(user, "--password=pw-of-ops")
            served(main, "pw-of-acme_ops")
            served(user, "pw-of-ops")
            out = self.run(["logout"] + endpoint + user)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn('password of "acme/ops/r1"', out.stdout)
            self.assertNotIn('of "acme_ops', out.stdout)
            served(main, "pw-of-acme_ops")
            refused_unstored(user, "acme/ops/r1")
        with self.subTest(store=store, what="one's success keeps the other's rejection"):
            keep(user, "--password=pw-of-ops")
            keep(main, "--password=wrong", validation=False)
            run, sent = token(main)
            self.assertEqual((run.returncode, [r["status"] for r in sent]), (1, [401]))
            served(user, "pw-of-ops", fresh=False)
            # Within the window the rejected password is not sent again.
            before = len(iam.requests())
            again = self.run(["token", "--secret-store=" + store] + endpoint + main, env=trust)
            self.assertEqual(again.returncode, 1)
            self.assertEqual(iam.requests()[before:], [], again.stderr)
        with self.subTest(store=store, what="names of earlier versions"):
            keep(["--domain-name=solo", "--project-name=r1"], "--password=pw-of-solo")
            file_under("solo/solo/r1", "solo_r1")
            served(["--domain-name=solo", "--project-name=r1"], "pw-of-solo")
            # "acme_ops_r1" was the name of both: neither reads it.
            keep(main, "--password=pw-of-acme_ops")
            out = self.run(["logout"] + endpoint + user)
            self.assertEqual(out.returncode, 0, out.stderr)
            file_under("acme_ops/acme_ops/r1", "acme_ops_r1")
            refused_unstored(user, "acme/ops/r1")
            refused_unstored(main, "acme_ops/acme_ops/r1")
            out = self.run(["logout", "--domain-name=solo", "--project-name=r1"] + endpoint)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn('password of "solo_r1"', out.stdout)
            refused_unstored(["--domain-name=solo", "--project-name=r1"], "solo/solo/r1")


class FileStoreTest(harness.SandboxTestCase, StoreChecks):
    def setUp(self):
        super().setUp()
        self.home = self.box.home
        self.run = self.box.run
        self.run_command = self.box.run_command

    @contextlib.contextmanager
    def store_out_of_reach(self):
        """The credentials file unreadable."""
        credentials = os.path.join(self.home, ".zeb", "credentials")
        os.chmod(credentials, 0)
        try:
            yield {}
        finally:
            os.chmod(credentials, 0o600)

    def test_both_methods_through_kubectl_token_and_logout(self):
        credentials = os.path.join(self.home, ".zeb", "credentials")

        def visible(identity):
            st = os.stat(credentials)
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(credentials)).st_mode) & 0o022,
                             0)
            with open(credentials) as f:
                self.assertIn("[%s]\n" % identity, f.read())

        self.check_store("file", visible)

    def test_colliding_names(self):
        credentials = os.path.join(self.home, ".zeb", "credentials")

        def file_under(name, earlier):
            with open(credentials) as f:
                text = f.read()
            self.assertIn("[%s]\n" % name, text)
            with open(credentials, "w") as f:
                f.write(text.replace("[%s]\n" % name, "[%s]\n" % earlier))

        self.check_colliding_names("file", file_under)


class LogoutAllTest(harness.SandboxTestCase):
    def test_a_folder_that_cannot_be_removed_keeps_no_other(self):
        cache = os.path.join(self.box.home, ".zeb", "cache")
        # Made by the binary's user: a folder whose inner folder may not be changed stays.
        made = self.box.run_command(["sh", "-c", " && ".join([
            "mkdir -p -m 0700 %s/.zeb %s" % (self.box.home, cache),
            "for d in a_r1 b_r1 stuck_r1 z_r1; do mkdir -m 0700 %s/$d && "
            "echo x > %s/$d/token.json; done" % (cache, cache),
            "mkdir %s/stuck_r1/inner && echo x > %s/stuck_r1/inner/f && chmod 0500 "
            "%s/stuck_r1/inner" % (cache, cache, cache)])])
        self.assertEqual(made.returncode, 0, made.stderr)
        self.addCleanup(os.chmod, os.path.join(cache, "stuck_r1", "inner"), 0o700)
        out = self.box.run(["logout", "--all"], env={"DBUS_SESSION_BUS_ADDRESS": None,
                                                      "XDG_RUNTIME_DIR": None})
        self.assertEqual(out.returncode, 1)
        self.assertEqual(sorted(os.listdir(cache)), ["stuck_r1"])
        self.assertEqual(sorted(out.stdout.splitlines()),
                         ["Removed the token cache %s/%s" % (cache, d)
                          for d in ("a_r1", "b_r1", "z_r1")])
        self.assertIn("cannot remove a token cache: ", out.stderr)
        self.assertIn("stuck_r1", out.stderr)


class NoSessionBusTest(harness.SandboxTestCase):
    def test_keyring_without_a_session_bus_fails_at_once_and_writes_nothing(self):
        iam = fake_iam()
        self.addCleanup(iam.stop)
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": None}
        started = time.monotonic()
        made = self.box.run(["generate-kubeconfig", "--zeb-endpoint=https://zeb.cloud.example",
                             "--iam-endpoint=" + iam.endpoint, "--project-name=proj",
                             "--secret-store=keyring"] + AKSK_ARGS,
                            env=dict(no_bus, SSL_CERT_FILE=iam.cert))
        self.assertEqual(made.returncode, 1)
        self.assertIn("no D-Bus session bus", made.stderr)
        self.assertIn("Nothing was written. Use --secret-store=file", made.stderr)
        self.assertNotIn("s3cret", made.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.box.home, ".kube")))
        token = self.box.run(["token", "--iam-endpoint=" + iam.endpoint, "--project-name=proj",
                              "--ak=AKID", "--secret-store=keyring"], env=no_bus)
        self.assertEqual(token.returncode, 1)
        self.assertIn("no D-Bus session bus", token.stderr)
        self.assertLess(time.monotonic() - started, 10)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%(dir)s/run/bus</listen>
  <servicedir>%(dir)s/services</servicedir>
  <!-- as large as a desktop's session bus lets a message be -->
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
  <limit name="max_message_size">1000000000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class ThrowAwayUser:
    """A user of the user database whose home is a new temporary folder, removed by `remove`."""

    def __init__(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("the keyring tests create a throw-away user, which needs root")
        if not shutil.which("gnome-keyring-daemon") or not shutil.which("dbus-daemon"):
            raise unittest.SkipTest("gnome-keyring or dbus-daemon is not installed")
        self.dir = tempfile.mkdtemp(prefix="zeb-keyring-")
        os.chmod(self.dir, 0o755)
        self.home = os.path.join(self.dir, "home")
        self.name = "zebkr" + secrets.token_hex(4)
        subprocess.run(["useradd", "-M", "-N", "-d", self.home, "-s", "/usr/sbin/nologin",
                        self.name], check=True, capture_output=True, timeout=WAIT_SECONDS)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        for folder in (self.home, os.path.join(self.dir, "run")):
            os.mkdir(folder, 0o700)
            os.chown(folder, self.uid, self.gid)
        self.bin = os.path.join(self.dir, "bin")
        os.mkdir(self.bin, 0o755)
        self.binary = harness.install_programs(harness.BINARY, self.bin)
        self.procs = []

    def become(self):
        os.setgroups([])
        os.setgid(self.gid)
        os.setuid(self.uid)
        os.setsid()  # no controlling terminal: no prompt may be shown

    def env(self, extra=None):
        env = {"PATH": self.bin + ":" + harness.SYSTEM_PATH, "HOME": self.home,
               "USER": self.name, "TMPDIR": self.dir,
               "XDG_RUNTIME_DIR": os.path.join(self.dir, "run"),
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=%s/run/bus" % self.dir}
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    def run_command(self, argv, env=None, timeout=60, input=None):
        return subprocess.run(argv, env=self.env(env), cwd=self.dir, capture_output=True,
                              text=True, timeout=timeout, stdin=subprocess.DEVNULL,
                              preexec_fn=self.become)

    def run(self, args, env=None, timeout=60):
        return self.run_command([self.binary] + list(args), env=env, timeout=timeout)

    def start(self, argv, env=None, stdin=subprocess.DEVNULL):
        proc = subprocess.Popen(argv, env=self.env(env), cwd=self.dir, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                preexec_fn=self.become)
        self.procs.append(proc)
        return proc

    def start_bus(self, services=None):
        """A dbus-daemon on the bus of env(), with only `services` ({name: Exec line})."""
        folder = os.path.join(self.dir, "services")
        os.mkdir(folder, 0o755)
        for name, command in (services or {}).items():
            with open(os.path.join(folder, name + ".service"), "w") as f:
                f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (name, command))
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG % {"dir": self.dir})
        bus = self.start(["dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config])
        if not bus.stdout.readline():
            raise RuntimeError("dbus-daemon did not start")

    def start_keyring(self):
        """gnome-keyring-daemon with a new login collection, unlocked."""
        data = os.path.join(self.home, "data")
        keyring = self.start(["gnome-keyring-daemon", "--unlock", "--foreground",
                              "--components=secrets"], env={"XDG_DATA_HOME": data},
                             stdin=subprocess.PIPE)
        keyring.stdin.write(b"unlock-password")
        keyring.stdin.close()
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if self.send("org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner",
                         "string:org.freedesktop.secrets").stdout.strip().endswith("true"):
                return
            time.sleep(0.1)
        raise RuntimeError("gnome-keyring-daemon did not take org.freedesktop.secrets")

    def send(self, dest, path, method, *args):
        return self.run_command(["dbus-send", "--session", "--print-reply", "--reply-timeout=5000",
                                 "--dest=" + dest, path, method] + list(args), timeout=WAIT_SECONDS)

    def stop(self):
        # What the bus started for the user (an activated service) goes with what we started:
        # every process of the throw-away user, each by its ID.
        for proc in self.procs:
            proc.kill()
            proc.wait()
            proc.stdout.close()
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    if os.stat("/proc/" + pid).st_uid == self.uid:
                        os.kill(int(pid), signal.SIGKILL)
                except (FileNotFoundError, ProcessLookupError):
                    pass

    def remove(self):
        self.stop()
        subprocess.run(["userdel", self.name], capture_output=True, timeout=WAIT_SECONDS)
        shutil.rmtree(self.dir, ignore_errors=True)


class KeyringTestCase(unittest.TestCase):
    def setUp(self):
        if not harness.BINARY:
            self.skipTest("ZEB_BINARY is not set")
        self.user = ThrowAwayUser()
        self.addCleanup(self.user.remove)
        self.home = self.user.home
        self.run = self.user.run
        self.run_command = self.user.run_command


class KeyringStoreTest(KeyringTestCase, StoreChecks):
    @contextlib.contextmanager
    def store_out_of_reach(self):
        """No Secret Service: the session bus that the run is pointed at is gone."""
        gone = os.path.join(self.home, "gone")
        yield {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + gone, "XDG_RUNTIME_DIR": gone}

    def test_both_methods_through_kubectl_token_and_logout(self):
        self.user.start_bus()
        self.user.start_keyring()

        def visible(identity):
            found = self.user.send(
                "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service.SearchItems",
                "dict:string:string:application,zeb-iam-authenticator,identity," + identity)
            self.assertIn("/org/freedesktop/secrets/collection/login/", found.stdout)
            self.assertFalse(os.path.exists(os.path.join(self.home, ".zeb", "credentials")))

        self.check_store("keyring", visible)

    def test_colliding_names(self):
        self.user.start_bus()
        self.user.start_keyring()

        def file_under(name, earlier):
            found = self.user.send(
                "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service.SearchItems",
                "dict:string:string:application,zeb-iam-authenticator,identity," + name)
            items = re.findall(r'object path "(/org/freedesktop/secrets/collection/[^"]+)"',
                               found.stdout)
            self.assertEqual(len(items), 1, found.stdout)
            attributes = ("<{'application': 'zeb-iam-authenticator', 'identity': '%s', "
                          "'kind': 'password', 'xdg:schema': 'example.cloud.ZebIamAuthenticator'}>"
                          % earlier)
            moved = self.user.run_command(
                ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                 "--object-path", items[0], "--method", "org.freedesktop.DBus.Properties.Set",
                 "org.freedesktop.Secret.Item", "Attributes", attributes], timeout=WAIT_SECONDS)
            self.assertEqual(moved.returncode, 0, moved.stderr)

        self.check_colliding_names("keyring", file_under)

    def test_locked_collection_without_a_terminal_fails_clearly(self):
        self.user.start_bus()
        self.user.start_keyring()
        iam = fake_iam()
        self.addCleanup(iam.stop)
        made = generate(self.run, iam, "keyring", AKSK_ARGS)
        self.assertEqual(made.returncode, 0, made.stderr)
        locked = self.user.send("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                "org.freedesktop.Secret.Service.Lock",
                                "array:objpath:/org/freedesktop/secrets/collection/login")
        self.assertEqual(locked.returncode, 0, locked.stderr)
        shutil.rmtree(os.path.join(self.home, ".zeb", "cache"))
        started = time.monotonic()
        token = self.run(["token", "--iam-endpoint=" + iam.endpoint, "--project-name=proj",
                          "--ak=AKID", "--secret-store=keyring"], env={"SSL_CERT_FILE": iam.cert})
        self.assertEqual(token.returncode, 1)
        self.assertIn("collection is locked", token.stderr)
        self.assertLess(time.monotonic() - started, 10)
        again = generate(self.run, iam, "keyring", AKSK_ARGS, ["--kubeconfig=" + os.path.join(
            self.home, "other")])
        self.assertEqual(again.returncode, 1)
        self.assertIn("collection is locked", again.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.home, "other")))

    def test_services_that_are_missing_or_do_not_answer(self):
        # The bus starts a "Secret Service" that never takes its name: D-Bus would wait 25 s.
        self.user.start_bus({"org.freedesktop.secrets": "/bin/sleep 60"})
        started = time.monotonic()
        token = self.run(["token", "--iam-endpoint=https://127.0.0.1:1", "--project-name=proj",
                          "--ak=AKID", "--secret-store=keyring"])
        self.assertEqual(token.returncode, 1)
        self.assertIn("did not answer within 5.0 s", token.stderr)
        self.assertLess(time.monotonic() - started, 10)


class NoSecretServiceTest(KeyringTestCase):
    def test_a_bus_without_a_secret_service(self):
        self.user.start_bus()
        started = time.monotonic()
        token = self.run(["token", "--iam-endpoint=https://127.0.0.1:1", "--project-name=proj",
                          "--ak=AKID", "--secret-store=keyring"])
        self.assertEqual(token.returncode, 1)
        self.assertIn("org.freedesktop.secrets", token.stderr)
        self.assertLess(time.monotonic() - started, 10)
        # No service can hold a secret: that is nothing stored there.
        out = self.run(["logout", "--all"])
        self.assertEqual((out.returncode, out.stdout), (0, "Nothing to remove\n"), out.stderr)
        out = self.run(["logout", "--ak=AKID", "--project-name=proj"])
        self.assertEqual((out.returncode, out.stdout), (0, 'Nothing to remove for "AKID/proj"\n'),
                         out.stderr)
        self.assertLess(time.monotonic() - started, 10)


if __name__ == "__main__":
    unittest.main()
