#!/usr/bin/env python3
"""Runs a Windows test program (under Wine) beside native HTTPS servers on 127.0.0.1.

  tls_servers.py [--trust-with TOOL] COMMAND...

No TLS server library exists for the Windows build, so the servers run here, as
Python's own http.server over the ssl module, with certificates made by the
openssl command line under throw-away authorities:

  valid      signed by the test root, for IP 127.0.0.1
  unknown_ca signed by another authority that nobody trusts
  wrong_name signed by the test root, for the name wrong-name.invalid only
  expired    signed by the test root, valid only on 1-2 January 2020
  plain      plain HTTP, the target of a redirect that an https request must refuse

Each HTTPS server answers /hello with 200 "hello <name>", /to-https with a 302 to
its own /hello and /to-http with a 302 to the plain server's /hello; the plain
server counts its requests at /count. COMMAND gets the test root (PEM) in
KELVRA_TLS_TEST_ROOT and each server's port in KELVRA_TLS_<NAME>_PORT. With
--trust-with, TOOL (trust_test_root.exe) runs first as "TOOL add" and last as
"TOOL remove", through the same launcher as the program, which is COMMAND's
last word (ctest passes "wine_run.sh PREFIX PROGRAM"): the root is trusted the
way Windows trusts one. COMMAND's exit code is passed through; the servers and
their files are gone afterwards.
"""

import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
copy_extensions = copy
unique_subject = no
[any_name]
commonName = supplied
"""


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_root(folder, name):
    openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.pem", "-days", "2", "-subj", f"/CN=Kelvra WinHTTP test {name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_leaf(folder, name, root, host, dates=None):
    """A key and certificate for `host`, signed by `root`; `dates` = (start, end) or the next day.

    The host is both the common name and a DNS entry of the alternative names (and, for an address,
    an IP entry too): WinHTTP under Wine matches names against DNS entries and the common name only."""
    alt_names = f"DNS:{host}" + (f",IP:{host}" if host[0].isdigit() else "")
    openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={host}", "-addext", f"subjectAltName={alt_names}",
            "-addext", "extendedKeyUsage=serverAuth")
    validity = ["-startdate", dates[0], "-enddate", dates[1]] if dates else ["-days", "1"]
    openssl(folder, "ca", "-batch", "-config", "ca.cnf", "-cert", f"{root}.pem", "-keyfile", f"{root}.key",
            "-in", f"{name}.csr", "-out", f"{name}.pem", "-notext", *validity)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        server = self.server
        with server.lock:
            server.requests += 1
        if self.path == "/hello":
            self.reply(200, f"hello {server.name}")
        elif self.path == "/count":
            self.reply(200, str(server.requests - 1))
        elif self.path == "/to-https":
            self.reply(302, "", f"https://127.0.0.1:{server.server_port}/hello")
        elif self.path == "/to-http":
            self.reply(302, "", f"http://127.0.0.1:{server.plain_port}/hello")
        else:
            self.reply(404, "not found")

    def reply(self, status, body, location=None):
        data = body.encode()
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: that is what the tests want.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


def start_server(name, context=None, plain_port=0):
    server = Server(("127.0.0.1", 0), Handler)
    server.name, server.plain_port, server.requests, server.lock = name, plain_port, 0, threading.Lock()
    if context:
        # A failed handshake (the client refusing the certificate) only ends that connection.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main(argv):
    args = argv[1:]
    trust_tool = None
    if args[:1] == ["--trust-with"] and len(args) >= 2:
        trust_tool, args = args[1], args[2:]
    if not args:
        print("usage: tls_servers.py [--trust-with TOOL] COMMAND...", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="kelvra-tls-servers-")
    servers = []
    try:
        with open(os.path.join(folder, "ca.cnf"), "w") as f:
            f.write(CA_CONFIG)
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
        make_root(folder, "root")
        make_root(folder, "other_root")
        make_leaf(folder, "valid", "root", "127.0.0.1")
        make_leaf(folder, "unknown_ca", "other_root", "127.0.0.1")
        make_leaf(folder, "wrong_name", "root", "wrong-name.invalid")
        make_leaf(folder, "expired", "root", "127.0.0.1", ("20200101000000Z", "20200102000000Z"))

        plain = start_server("plain")
        servers.append(plain)
        env = dict(os.environ)
        env["KELVRA_TLS_PLAIN_PORT"] = str(plain.server_port)
        for name in ("valid", "unknown_ca", "wrong_name", "expired"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(folder, f"{name}.pem"), os.path.join(folder, f"{name}.key"))
            server = start_server(name, context, plain.server_port)
            servers.append(server)
            env[f"KELVRA_TLS_{name.upper()}_PORT"] = str(server.server_port)
        with open(os.path.join(folder, "root.pem")) as f:
            env["KELVRA_TLS_TEST_ROOT"] = f.read()
        if not trust_tool:
            return subprocess.run(args, env=env).returncode
        launcher = args[:-1]
        if subprocess.run([*launcher, trust_tool, "add"], env=env).returncode != 0:
            print("tls_servers.py: the test root could not be trusted", file=sys.stderr)
            return 1
        try:
            return subprocess.run(args, env=env).returncode
        finally:
            if subprocess.run([*launcher, trust_tool, "remove"], env=env).returncode != 0:
                print("tls_servers.py: the test root is still trusted in the Wine prefix", file=sys.stderr)
    except subprocess.CalledProcessError as e:
        print(f"tls_servers.py: {' '.join(e.cmd)} failed: {e.stderr.decode(errors='replace')}", file=sys.stderr)
        return 1
    finally:
        for server in servers:
            server.shutdown()
            server.server_close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
