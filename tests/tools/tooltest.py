"""Fixtures for the console-program tests: a private platform root, a home
folder, certificates made with the openssl command line, and store entries and
registry keys written in the layout that platform/README.md documents."""

import base64
import os
import shutil
import sqlite3
import stat
import subprocess
import tempfile
import unittest

PROVIDER = "Osmirandel AP Provider"
PROVIDER_KEY = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider"
UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
NOBODY = 65534

CERT_TABLE = ("CREATE TABLE 'certificate' ( id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,"
              "serial TEXT NOT NULL UNIQUE,certificate TEXT NOT NULL,identifier TEXT NOT NULL,"
              "common_name TEXT NOT NULL,validity DATE NOT NULL,subject TEXT NOT NULL,type TEXT NOT NULL,"
              "issuer TEXT NOT NULL,token_serial TEXT NOT NULL,token_driver TEXT NOT NULL,psc TEXT NOT NULL,"
              "warnexpiring BOOL,pkey TEXT)")


def binary(name):
    path = os.environ.get(name.upper())
    if not path:
        raise unittest.SkipTest("binary path %s not given" % name.upper())
    return path


def is_root():
    return os.geteuid() == 0


def esc(text, extra="", leading_dot=False):
    out = []
    for i, b in enumerate(text.encode()):
        c = chr(b)
        if c == "%" or b < 0x20 or b == 0x7F or c in extra or (leading_dot and i == 0 and c == "."):
            out.append("%%%02X" % b)
        else:
            out.append(c)
    return "".join(out)


class Fixture(unittest.TestCase):
    """One private platform root and home per test."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="osm-tools-")
        os.chmod(self.tmp, 0o755)
        self.root = os.path.join(self.tmp, "root")
        self.home = os.path.join(self.tmp, "home")
        self.signer_home = os.path.join(self.tmp, "signer")
        for d in (self.home, self.signer_home):
            os.makedirs(d)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "OSMIRANDEL_PLATFORM_ROOT": self.root,
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.tmp, "xdg-data"),
            "XDG_DATA_DIRS": os.path.join(self.tmp, "xdg-dirs"),
            "SIGNER_ZEP_HOME": self.signer_home,
        }
        self._certs = 0

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- running

    def run_tool(self, name, *args, env=None, as_nobody=False):
        cmd = [binary(name)] + list(args)
        if as_nobody:
            if not is_root():
                self.skipTest("running as another user needs root")
            cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + cmd
        p = subprocess.run(cmd, env=self.env if env is None else env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    # ---- certificates

    def make_cert(self, cn=None):
        self._certs += 1
        cn = cn or "Holder %d" % self._certs
        d = os.path.join(self.tmp, "cert%d" % self._certs)
        os.makedirs(d)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", os.path.join(d, "key.pem"), "-out", os.path.join(d, "cert.der"),
                        "-outform", "DER", "-subj", "/O=ICP-Brasil/CN=" + cn, "-days", "30"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(d, "cert.der"), "rb") as f:
            return f.read()

    # ---- the user's store

    def store_dir(self):
        return os.path.join(self.root, "user", "store", "MY")

    def add_entry(self, der, provider=None, container="va-zovov01", ptype=1, flags=1, key_spec=3):
        d = self.store_dir()
        os.makedirs(d, mode=0o700, exist_ok=True)
        ids = [int(n) for n in os.listdir(d) if n.isdigit() and len(n) == 10]
        entry = os.path.join(d, "%010d" % (max(ids, default=0) + 1))
        os.makedirs(entry, mode=0o700)
        with open(os.path.join(entry, "certificate.der"), "wb") as f:
            f.write(der)
        if provider is not None:
            with open(os.path.join(entry, "keyprov.properties"), "w") as f:
                f.write("container=%s\nprovider=%s\nprovider_type=%d\nflags=%d\nkey_spec=%d\n"
                        % (esc(container), esc(provider), ptype, flags, key_spec))
        return os.path.basename(entry)

    def store_certs(self):
        d = self.store_dir()
        if not os.path.isdir(d):
            return []
        out = []
        for n in sorted(os.listdir(d)):
            if n.isdigit() and len(n) == 10:
                with open(os.path.join(d, n, "certificate.der"), "rb") as f:
                    out.append(f.read())
        return out

    def share_read_only(self, top):
        """Makes a tree readable, not writable, by other users."""
        for dirpath, dirnames, filenames in os.walk(top):
            os.chmod(dirpath, 0o755)
            for n in filenames:
                os.chmod(os.path.join(dirpath, n), 0o644)
        p = top
        while p != self.tmp and p != "/":
            p = os.path.dirname(p)
            os.chmod(p, 0o755)

    # ---- the registry

    def key_dir(self, path, view=64, hive="HKLM"):
        if hive == "HKLM":
            base = os.path.join(self.root, "machine", "registry", "HKEY_LOCAL_MACHINE", str(view))
        else:
            base = os.path.join(self.root, "user", "registry", "HKEY_CURRENT_USER")
        return os.path.join(base, *[esc(p, "/", True) for p in path.split("\\")])

    def set_key(self, path, values=None, view=64, hive="HKLM"):
        d = self.key_dir(path, view, hive)
        os.makedirs(d, exist_ok=True)
        lines = []
        for name, value in (values or {}).items():
            if isinstance(value, int):
                lines.append("%s=REG_DWORD:%d\n" % (esc(name, "="), value))
            else:
                lines.append("%s=REG_SZ:%s\n" % (esc(name, "="), esc(value)))
        if lines:
            with open(os.path.join(d, ".values"), "w") as f:
                f.write("".join(lines))
        return d

    def values_text(self, path, view=64):
        with open(os.path.join(self.key_dir(path, view), ".values")) as f:
            return f.read()

    def tree(self, top):
        """Every file and folder below top with its content, for comparisons."""
        out = {}
        for dirpath, dirnames, filenames in os.walk(top):
            rel = os.path.relpath(dirpath, top)
            out[rel] = None
            for n in filenames:
                with open(os.path.join(dirpath, n), "rb") as f:
                    out[os.path.join(rel, n)] = f.read()
        return out

    # ---- the desktop application's database

    def make_database(self, rows, path=None):
        path = path or os.path.join(self.signer_home, "signer-zep.db")
        con = sqlite3.connect(path)
        con.execute(CERT_TABLE)
        for i, (kind, text, identifier) in enumerate(rows):
            con.execute("INSERT INTO certificate (serial, certificate, identifier, common_name, validity, subject,"
                        " type, issuer, token_serial, token_driver, psc, warnexpiring, pkey)"
                        " VALUES (?, ?, ?, 'Holder', '2030-01-01T00:00:00Z', 'CN=Holder', ?, 'AC', '', '', 'NEOID',"
                        " 1, '')", ("serial%d" % i, text, identifier, kind))
        con.commit()
        con.close()
        return path


def b64(der):
    return base64.b64encode(der).decode()
