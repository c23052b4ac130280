import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import Fixture, PROVIDER, PROVIDER_KEY  # noqa: E402

KEY = PROVIDER_KEY + "\\" + PROVIDER


class CspRegisterTest(Fixture):
    def test_values_in_both_views(self):
        lib32, lib64 = "/opt/osm/x86/csp lib.so", "C:\\Program Files\\Osm\\csp64.dll"
        rc, out, err = self.run_tool("cspregister", lib32, lib64, "ignored")
        self.assertEqual((rc, out, err), (0, "", ""))
        for view, lib in ((32, lib32), (64, lib64)):
            self.assertEqual(self.values_text(KEY, view),
                             "Image Path=REG_SZ:%s\nSigInFile=REG_DWORD:0\nType=REG_DWORD:1\n" % lib)
        machine = os.path.join(self.root, "machine")
        first = self.tree(machine)
        rc, out, err = self.run_tool("cspregister", lib32, lib64)
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.tree(machine), first)
        # Readable by everyone, written by its owner only.
        d = self.key_dir(KEY, 64)
        self.assertEqual(os.stat(d).st_mode & 0o777, 0o755)
        self.assertEqual(os.stat(os.path.join(d, ".values")).st_mode & 0o777, 0o644)

    def test_existing_values_overwritten_others_kept(self):
        self.set_key(KEY, {"Type": 7, "Image Path": "/old.so", "Extra": "stays"}, view=32)
        rc, out, err = self.run_tool("cspregister", "/new32.so", "/new64.so")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(self.values_text(KEY, 32),
                         "Type=REG_DWORD:1\nImage Path=REG_SZ:/new32.so\nExtra=REG_SZ:stays\nSigInFile=REG_DWORD:0\n")

    def test_usage(self):
        for args in ([], ["/only32.so"]):
            with self.subTest(args=args):
                rc, out, err = self.run_tool("cspregister", *args)
                self.assertEqual((rc, out), (1, ""))
                self.assertEqual(err, "ERROR: Argumento Invalido, passar o caminho das dll csp 32 e 64 bits\n")
                self.assertFalse(os.path.exists(os.path.join(self.root, "machine")))

    def test_without_rights_no_second_view(self):
        os.makedirs(os.path.join(self.root, "machine"))
        self.share_read_only(self.root)
        rc, out, err = self.run_tool("cspregister", "/a.so", "/b.so", as_nobody=True)
        self.assertEqual((rc, err), (0, "WARN: Access is denied.\n"))
        self.assertEqual(os.listdir(os.path.join(self.root, "machine")), [])


if __name__ == "__main__":
    unittest.main()
