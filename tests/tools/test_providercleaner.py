import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import Fixture, PROVIDER  # noqa: E402

OPENED = "The Osmirandel AP Provider store has been opened. \n"
DELETED = "Found Osmirandel AP Provider\nDeleted Osmirandel AP Provider\n"


class ProviderCleanerTest(Fixture):
    def test_deletes_only_exact_provider(self):
        # (provider name or None for no key-provider property, deleted?)
        table = [
            (PROVIDER, True),
            (None, False),
            ("osmirandel ap provider", False),
            (PROVIDER + " x", False),
            ("Osmirandel AP", False),
            ("Platform Software Key Storage Provider", False),
            (PROVIDER, True),
            (PROVIDER, True),
        ]
        certs = [self.make_cert() for _ in table]
        for der, (provider, _) in zip(certs, table):
            self.add_entry(der, provider=provider)
        rc, out, err = self.run_tool("providercleaner")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, OPENED + DELETED * 3)
        self.assertEqual(self.store_certs(), [der for der, (_, gone) in zip(certs, table) if not gone])

    def test_empty_store(self):
        rc, out, err = self.run_tool("providercleaner")
        self.assertEqual((rc, out, err), (0, OPENED, ""))

    def test_store_not_opened(self):
        os.makedirs(self.root)
        with open(os.path.join(self.root, "user"), "w") as f:
            f.write("not a folder")
        rc, out, err = self.run_tool("providercleaner")
        self.assertEqual((rc, out), (1, "The store was not opened.\n"))

    def test_failed_deletion_stops_with_1(self):
        first, second = self.make_cert(), self.make_cert()
        self.add_entry(first, provider=PROVIDER)
        self.add_entry(second, provider=PROVIDER)
        self.share_read_only(self.root)
        rc, out, err = self.run_tool("providercleaner", as_nobody=True)
        self.assertEqual(rc, 1)
        self.assertEqual(out, OPENED + "Found Osmirandel AP Provider\nFailed CertDeleteCertificateFromStore\n")
        self.assertEqual(self.store_certs(), [first, second])


if __name__ == "__main__":
    unittest.main()
