import os
import shutil
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import Fixture, PROVIDER, PROVIDER_KEY, b64  # noqa: E402

NOT_FOUND = "The system cannot find the file specified.\n"


class StoreCleanerTest(Fixture):
    def setUp(self):
        super().setUp()
        self.hsm1, self.hsm2, self.a1 = self.make_cert(), self.make_cert(), self.make_cert()
        for der in (self.hsm1, self.a1, self.hsm2):
            self.add_entry(der, provider=PROVIDER)
        self.register_provider(32)
        self.register_provider(64)

    def register_provider(self, view):
        self.set_key(PROVIDER_KEY + "\\" + PROVIDER, {"Image Path": "/opt/csp.so", "SigInFile": 0, "Type": 1},
                     view=view)

    def provider_registered(self, view):
        return os.path.isdir(self.key_dir(PROVIDER_KEY + "\\" + PROVIDER, view))

    def test_removes_cloud_rows_and_provider_keys(self):
        db = self.make_database([("HSM", b64(self.hsm1), "111"), ("A1", b64(self.a1), "222"),
                                 ("HSM", b64(self.hsm2), "333")])
        with open(db, "rb") as f:
            before = f.read()
        rc, out, err = self.run_tool("storecleaner")
        self.assertEqual((rc, out, err), (0, "", ""))  # trace and debug lines stay hidden
        self.assertEqual(self.store_certs(), [self.a1])
        self.assertFalse(self.provider_registered(32))
        self.assertFalse(self.provider_registered(64))
        self.assertTrue(os.path.isdir(self.key_dir(PROVIDER_KEY, 32)))
        with open(db, "rb") as f:
            self.assertEqual(f.read(), before)  # read only
        self.assertEqual(sorted(os.listdir(self.signer_home)), ["signer-zep.db"])

    def test_no_cloud_rows_still_deletes_registration(self):
        self.make_database([("A1", b64(self.a1), "222"), ("A3", b64(self.hsm1), "1")])
        rc, out, err = self.run_tool("storecleaner")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.store_certs(), [self.hsm1, self.a1, self.hsm2])
        self.assertFalse(self.provider_registered(32) or self.provider_registered(64))

    def test_base64_variants(self):
        rows = [
            ("wrapped", lambda t: "\n".join(t[i:i + 64] for i in range(0, len(t), 64)) + "\r\n"),
            # Everything before a bad character is kept.
            ("trailing junk", lambda t: t + "\n*junk*"),
        ]
        for name, stored in rows:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.make_database([("HSM", stored(b64(self.hsm1)), "1")])
                rc, out, err = self.run_tool("storecleaner")
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(self.store_certs(), [self.a1, self.hsm2])

    def test_failures(self):
        pem = "-----BEGIN CERTIFICATE-----\n" + b64(self.hsm1) + "\n-----END CERTIFICATE-----\n"
        ctx_error = "ERROR: Could not create certificate context: ASN1 unexpected end of data.\n"
        # name, database rows (None: no database), environment change, setup, expected stderr,
        # expected store, provider registration left in (32, 64)
        table = [
            ("no home", [("HSM", "x", "1")], {"SIGNER_ZEP_HOME": None}, None,
             "WARN: Not found\n", "all", (True, True)),
            # An empty home is no home, as for the application, never the root folder.
            ("empty home", [("HSM", "hsm1", "1")], {"SIGNER_ZEP_HOME": ""}, None,
             "WARN: Not found\n", "all", (True, True)),
            ("no database", None, {}, None,
             "WARN: Database not found: %(home)s/signer-zep.db\n", "all", (True, True)),
            ("bad certificate then a good one", [("HSM", pem, "1"), ("HSM", "@@@@", "2"), ("HSM", "hsm2", "3")],
             {}, None, ctx_error * 2, "hsm1+a1", (False, False)),
            ("not in store then a good one", [("HSM", "a1-copy", "1"), ("HSM", "hsm2", "2")], {}, "drop-a1",
             "WARN: Certificate not found in Store\n", "hsm1", (False, False)),
            ("key missing in 32-bit view", [], {}, "unregister-32",
             "WARN: " + NOT_FOUND, "all", (False, True)),
            ("key missing in 64-bit view", [], {}, "unregister-64",
             "WARN: " + NOT_FOUND, "all", (False, False)),
            ("store cannot be opened", [("HSM", "hsm1", "1"), ("HSM", "hsm2", "2")], {}, "break-store",
             "ERROR: Failed to open the Certificate Store: The system cannot find the path specified.\n" * 2,
             None, (False, False)),
        ]
        for name, rows, env_change, setup, expected_err, expected_store, registered in table:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                names = {"hsm1": self.hsm1, "hsm2": self.hsm2, "a1-copy": self.a1}
                if rows is not None:
                    self.make_database([(k, b64(names[t]) if t in names else t, i) for k, t, i in rows])
                env = dict(self.env)
                for k, v in env_change.items():
                    if v is None:
                        env.pop(k)
                    else:
                        env[k] = v
                if setup == "drop-a1":
                    shutil.rmtree(os.path.join(self.store_dir(), "0000000002"))
                elif setup == "unregister-32":
                    os.rename(self.key_dir(PROVIDER_KEY + "\\" + PROVIDER, 32), self.key_dir(PROVIDER_KEY, 32) + "/.x")
                elif setup == "unregister-64":
                    os.rename(self.key_dir(PROVIDER_KEY + "\\" + PROVIDER, 64), self.key_dir(PROVIDER_KEY, 64) + "/.x")
                elif setup == "break-store":
                    shutil.rmtree(os.path.join(self.root, "user"))
                    with open(os.path.join(self.root, "user"), "w") as f:
                        f.write("not a folder")
                rc, out, err = self.run_tool("storecleaner", env=env)
                self.assertEqual(rc, 0)
                self.assertEqual(out, "")
                self.assertEqual(err, expected_err % {"home": self.signer_home})
                expected = {"all": [self.hsm1, self.a1, self.hsm2], "hsm1+a1": [self.hsm1, self.a1],
                            "hsm1": [self.hsm1], None: []}[expected_store]
                self.assertEqual(self.store_certs(), expected)
                self.assertEqual((self.provider_registered(32), self.provider_registered(64)), registered)
                self.assertFalse(os.path.exists(os.path.join(self.signer_home, "signer-zep.db")) and rows is None)

    def test_database_without_table(self):
        sqlite3.connect(os.path.join(self.signer_home, "signer-zep.db")).close()
        rc, out, err = self.run_tool("storecleaner")
        self.assertEqual(rc, 0)
        self.assertTrue(err.startswith("WARN: ") and "no such table: certificate" in err, err)
        self.assertEqual(err.count("\n"), 1)
        self.assertTrue(self.provider_registered(32) and self.provider_registered(64))

    def test_store_deletion_refused_goes_on(self):
        self.make_database([("HSM", b64(self.hsm1), "1"), ("HSM", b64(self.hsm2), "2")])
        self.share_read_only(self.root)
        rc, out, err = self.run_tool("storecleaner", as_nobody=True)
        self.assertEqual(rc, 0)
        # Both rows are tried; the registry deletion is refused too, in the first view.
        self.assertEqual(err, "ERROR: Access is denied.\n" * 2 + "WARN: Access is denied.\n")
        self.assertEqual(self.store_certs(), [self.hsm1, self.a1, self.hsm2])
        self.assertTrue(self.provider_registered(32) and self.provider_registered(64))


if __name__ == "__main__":
    unittest.main()
