#!/usr/bin/python3
"""A real OpenStack Identity v3 server for the tests and the demo: Keystone from Debian's
python3-keystone, on 127.0.0.1 over HTTPS, with a throw-away sqlite database and fresh fernet keys.

Run it with Debian's /usr/bin/python3, which has the python3-keystone package. It sets itself up
in the directory given by --dir (which the caller creates and removes): keystone.conf, the
database, the key repositories and the logs. The set-up steps are those of keystone-manage
(db_sync, fernet_setup, credential_setup, bootstrap with the user "admin" in the project "admin"
of the domain "Default", password from the environment variable KEYSTONE_ADMIN_PASSWORD), run in
this one process, which saves a second or more per step over separate keystone-manage runs. Then
it serves Keystone's public WSGI application with wsgiref, one request at a time, prints
"PORT <n>" as its first line on stdout, and serves until its parent exits or --max-seconds pass.

Users created after start-up must change their password on first use (their password has expired
at once) unless created with the option "ignore_change_password_upon_first_use"; that gives the
tests an expired password without waiting for one.

Each request is appended to <dir>/access.log as "METHOD PATH STATUS"; Keystone logs to
<dir>/keystone.log.
"""

import argparse
import grp
import os
import pwd
import ssl
import sys
import threading
import wsgiref.simple_server

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes"))

import serving  # noqa: E402

CONF_TEMPLATE = """\
[DEFAULT]
log_file = {dir}/keystone.log
use_stderr = false

[database]
connection = sqlite:///{dir}/keystone.db

[fernet_tokens]
key_repository = {dir}/fernet-keys

[fernet_receipts]
key_repository = {dir}/fernet-keys

[credential]
key_repository = {dir}/credential-keys

[identity]
# The fewest bcrypt rounds Keystone accepts: every login checks a hash.
password_hash_rounds = 4
"""

# Added once the admin exists, so that only the users made through the API are affected.
FIRST_USE_SECTION = """
[security_compliance]
change_password_upon_first_use = true
"""
# With --lockout-failure-attempts, as clouds configure it: that many failed logins in a row lock
# the user for --lockout-duration seconds.
LOCKOUT_LINES = """lockout_failure_attempts = {attempts}
lockout_duration = {duration}
"""


def set_up(directory, admin_password, lockout_attempts=0, lockout_duration=1800):
    """Runs the keystone-manage steps in this process."""
    from keystone.cmd import cli
    from keystone.common import provider_api

    conf = os.path.join(directory, "keystone.conf")
    with open(conf, "w") as f:
        f.write(CONF_TEMPLATE.format(dir=directory))
    # The key repositories belong to whoever runs this server.
    owner = ["--keystone-user", pwd.getpwuid(os.getuid()).pw_name,
             "--keystone-group", grp.getgrgid(os.getgid()).gr_name]
    steps = [
        ["db_sync"],
        ["fernet_setup"] + owner,
        ["credential_setup"] + owner,
        ["bootstrap", "--bootstrap-password", admin_password,
         "--bootstrap-region-id", "RegionOne"],
    ]
    for step in steps:
        cli.CONF.clear()
        cli.main(argv=["keystone-manage", "--config-file", conf] + step)
    # keystone-manage expects a process of its own: undo what it left behind for the server.
    cli.CONF.clear()
    cli.CONF.unregister_opt(cli.command_opt)
    provider_api.ProviderAPIs._clear_registry_instances()
    with open(conf, "a") as f:
        f.write(FIRST_USE_SECTION)
        if lockout_attempts:
            f.write(LOCKOUT_LINES.format(attempts=lockout_attempts, duration=lockout_duration))
    return conf


def make_application(conf):
    os.environ["OS_KEYSTONE_CONFIG_FILES"] = conf
    del sys.argv[1:]  # Keystone reads the command line as its own options
    from keystone.server import wsgi
    return wsgi.initialize_public_application()


class AccessLog:
    """WSGI middleware that appends "METHOD PATH STATUS" for each request to a file."""

    def __init__(self, app, path):
        self.app = app
        self.path = path
        self.lock = threading.Lock()

    def __call__(self, environ, start_response):
        def recording_start_response(status, headers, exc_info=None):
            with self.lock, open(self.path, "a") as f:
                f.write("%s %s %s\n" % (environ["REQUEST_METHOD"], environ.get("PATH_INFO", ""),
                                        status.split(" ", 1)[0]))
            return start_response(status, headers, exc_info)
        return self.app(environ, recording_start_response)


class QuietHandler(wsgiref.simple_server.WSGIRequestHandler):
    timeout = 30  # a client that stops talking does not hold the server

    def get_environ(self):
        environ = super().get_environ()
        environ["HTTPS"] = "on"  # the links in Keystone's answers say https
        return environ

    def log_message(self, format, *args):
        pass


class TLSServer(wsgiref.simple_server.WSGIServer):
    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), QuietHandler)

    def get_request(self):
        sock, addr = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass  # failed handshakes are what some tests make; Keystone logs its own errors


def main():
    ap = argparse.ArgumentParser(description="Keystone on 127.0.0.1 for the tests")
    ap.add_argument("--dir", required=True, help="an empty directory for Keystone's files")
    ap.add_argument("--cert-out", help="where to copy the server certificate")
    ap.add_argument("--max-seconds", type=float, default=900)
    ap.add_argument("--lockout-failure-attempts", type=int, default=0,
                    help="lock a user after that many failed logins in a row (0: never)")
    ap.add_argument("--lockout-duration", type=int, default=1800, help="seconds a lock lasts")
    args = ap.parse_args()
    directory = os.path.abspath(args.dir)
    admin_password = os.environ.get("KEYSTONE_ADMIN_PASSWORD", "")
    if not admin_password:
        sys.exit("KEYSTONE_ADMIN_PASSWORD is not set")

    conf = set_up(directory, admin_password, args.lockout_failure_attempts,
                  args.lockout_duration)
    app = AccessLog(make_application(conf), os.path.join(directory, "access.log"))
    cert, key = serving.make_certificate(directory)
    serving.publish_certificate(cert, args.cert_out)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = TLSServer(context)
    server.set_app(app)
    serving.announce_port(server.server_address[1])
    serving.serve_until_orphaned(server, args.max_seconds)
    sys.stdout.flush()
    # Keystone's libraries leave threads and logging handlers whose clean-up at interpreter exit
    # prints noise; nothing is left to flush.
    os._exit(0)


if __name__ == "__main__":
    main()
