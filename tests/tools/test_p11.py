import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tooltest import Fixture, UNINSTALL_KEY  # noqa: E402

NSS = ("library=\nname=NSS Internal PKCS #11 Module\nparameters=configdir='sql:/p' certPrefix='' keyPrefix=''\n"
       "NSS=Flags=internal,critical trustOrder=75 cipherOrder=100\n\n")
OTHER = "library=/usr/lib/libother.so\nname=Other Token\n\n"


def entry(path, arch):
    return "library=%s\nname=Osmirandel PKCS#11 %s\n\n" % (path, arch)


class P11Test(Fixture):
    def setUp(self):
        super().setUp()
        self.appdata = os.path.join(self.tmp, "appdata")
        self.env["APPDATA"] = self.appdata
        self.profiles = os.path.join(self.appdata, "Mozilla", "Firefox", "Profiles")
        os.makedirs(self.profiles)
        self.mod32 = os.path.join(self.tmp, "osm-pkcs11-x86.so")
        self.mod64 = os.path.join(self.tmp, "osm pkcs11 x64.so")
        for m in (self.mod32, self.mod64):
            open(m, "w").close()

    def firefox(self, view, name="Mozilla Firefox (en-US)"):
        self.set_key(UNINSTALL_KEY + "\\" + "Mozilla Firefox %d" % view, {"DisplayName": name}, view=view)
        self.set_key(UNINSTALL_KEY + "\\" + "Other", {"DisplayName": "Something Else"}, view=view)

    def profile(self, name, content=None, mode=None, folder=False):
        d = os.path.join(self.profiles, name)
        os.makedirs(d)
        f = os.path.join(d, "pkcs11.txt")
        if folder:
            os.makedirs(f)
        elif content is not None:
            with open(f, "w") as out:
                out.write(content)
            if mode is not None:
                os.chmod(f, mode)
        return f

    def read(self, path):
        with open(path) as f:
            return f.read()

    def test_install_then_remove(self):
        self.firefox(32)
        self.firefox(64)
        files = {
            "plain": (self.profile("a.default", NSS + OTHER), NSS + OTHER),
            "no final empty line": (self.profile("b.work", OTHER.rstrip("\n")), OTHER),
            "one line feed": (self.profile("c.x", OTHER[:-1]), OTHER),
            "empty": (self.profile("d.empty", ""), ""),
        }
        read_only = self.profile("e.ro", OTHER, mode=0o444)
        missing = self.profile("f.none")
        folder = self.profile("g.folder", folder=True)
        os.chown(files["plain"][0], 65534, 65534)
        os.chmod(files["plain"][0], 0o640)

        rc, out, err = self.run_tool("p11install", self.mod32, self.mod64)
        self.assertEqual((rc, out), (0, ""))
        added = entry(self.mod32, "x86") + entry(self.mod64, "x64")
        for name, (path, mended) in files.items():
            with self.subTest(file=name):
                self.assertEqual(self.read(path), mended + added)
        self.assertEqual(self.read(read_only), OTHER)
        self.assertFalse(os.path.exists(missing))
        self.assertTrue(os.path.isdir(folder))
        lines = err.splitlines()
        self.assertEqual([line for line in lines if not line.startswith("INFO: Database dir: ")], [
            "INFO: Firefox x86 is installed",
            "INFO: Installing PKCS#11 module to \"Firefox Quantum\"",
            "WARN: %s is not good for writing" % folder,
            "INFO: Firefox x64 is installed",
            "INFO: Installing PKCS#11 module to \"Firefox Quantum\"",
            "WARN: %s is not good for writing" % folder,
        ])
        dirs = sorted(line[len("INFO: Database dir: "):] for line in lines if line.startswith("INFO: Database dir: "))
        self.assertEqual(dirs, sorted(2 * [os.path.join(self.profiles, n) for n in os.listdir(self.profiles)]))

        rc, out, err = self.run_tool("p11remove")
        self.assertEqual((rc, out), (0, ""))
        for name, (path, mended) in files.items():
            with self.subTest(file=name):
                self.assertEqual(self.read(path), mended)
        st = os.stat(files["plain"][0])
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o640))
        self.assertEqual(self.read(read_only), OTHER)
        self.assertEqual([n for n in os.listdir(os.path.dirname(files["plain"][0]))], ["pkcs11.txt"])
        self.assertIn("INFO: Removing PKCS#11 module to \"Firefox Quantum\"", err)
        self.assertIn("INFO: Remove %s" % files["plain"][0], err)

    def test_remove_keeps_other_modules_in_order(self):
        self.firefox(64)
        a = "library=/a.so\nname=A\n\n"
        b = "library=/b.so\nname=Osmirandel PKCS#11 x64 old\n\n"  # not ours: the name differs
        c = "library=/c.so\nname=C\n\n"
        text = a + entry("/x86.so", "x86") + b + entry("/x64.so", "x64") + c + entry("/again.so", "x64")
        path = self.profile("p", text)
        untouched = self.profile("q", a + c)
        before = os.stat(untouched).st_mtime_ns
        rc, out, err = self.run_tool("p11remove")
        self.assertEqual(rc, 0)
        self.assertEqual(self.read(path), a + b + c)
        self.assertEqual(self.read(untouched), a + c)
        self.assertEqual(os.stat(untouched).st_mtime_ns, before)

    def test_linked_module_list(self):
        """A profile's pkcs11.txt that is a symbolic link: both programs work on
        the link's target, and the link stays a link."""
        self.firefox(64)
        shared = os.path.join(self.tmp, "shared")
        os.makedirs(os.path.join(shared, "deeper"))
        # name, how the profile's file links to the real one
        table = [
            ("absolute link", lambda real, link: os.symlink(real, link)),
            ("relative link", lambda real, link: os.symlink(os.path.relpath(real, os.path.dirname(link)), link)),
            ("link to a link", lambda real, link: (os.symlink(real, real + ".hop"), os.symlink(real + ".hop", link))),
        ]
        for i, (name, make_link) in enumerate(table):
            with self.subTest(name):
                real = os.path.join(shared, "deeper", "pkcs11-%d.txt" % i)
                with open(real, "w") as f:
                    f.write(NSS + OTHER)
                os.chown(real, 65534, 65534)
                os.chmod(real, 0o640)
                profile = os.path.join(self.profiles, "linked%d" % i)
                os.makedirs(profile)
                link = os.path.join(profile, "pkcs11.txt")
                make_link(real, link)
                target = os.readlink(link)

                rc, out, err = self.run_tool("p11install", self.mod32, self.mod64)
                self.assertEqual(rc, 0)
                self.assertEqual(self.read(real), NSS + OTHER + entry(self.mod64, "x64"))
                rc, out, err = self.run_tool("p11remove")
                self.assertEqual((rc, err.count("WARN: ")), (0, 1), err)  # only Firefox x86's absence
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.readlink(link), target)
                self.assertEqual(self.read(real), NSS + OTHER)
                st = os.stat(real)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (65534, 65534, 0o640))
                self.assertEqual(os.listdir(profile), ["pkcs11.txt"])
                self.assertEqual(sorted(n for n in os.listdir(os.path.join(shared, "deeper"))
                                        if n.startswith(".")), [])

    def test_detection(self):
        # name, uninstall entries per view, desktop entries {folder: text}, expected architectures installed
        desktop = "[Desktop Entry]\nType=Application\nName=%s\n"
        table = [
            ("none", [], {}, []),
            ("32-bit only", [32], {}, ["x86"]),
            ("64-bit only", [64], {}, ["x64"]),
            ("desktop entry in XDG_DATA_HOME", [], {"xdg-data": desktop % "Firefox"}, ["x64"]),
            ("desktop entry in XDG_DATA_DIRS, other case", [], {"xdg-dirs": desktop % "Mozilla FIREFOX ESR"}, ["x64"]),
            ("only a translated name", [], {"xdg-data": "[Desktop Entry]\nName=Web\nName[de]=Firefox\n"}, []),
            ("name outside the entry group", [], {"xdg-data": "[Desktop Action x]\nName=Firefox\n"}, []),
        ]
        for name, views, desktops, archs in table:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for v in views:
                    self.firefox(v)
                for base, text in desktops.items():
                    d = os.path.join(self.tmp, base, "applications")
                    os.makedirs(d)
                    with open(os.path.join(d, "browser.desktop"), "w") as f:
                        f.write(text)
                path = self.profile("p", OTHER)
                rc, out, err = self.run_tool("p11install", self.mod32, self.mod64)
                self.assertEqual(rc, 0)
                expected = OTHER
                if "x86" in archs:
                    expected += entry(self.mod32, "x86")
                if "x64" in archs:
                    expected += entry(self.mod64, "x64")
                self.assertEqual(self.read(path), expected)
                for arch in ("x86", "x64"):
                    line = ("INFO: Firefox %s is installed" if arch in archs else "WARN: Firefox %s is not installed") % arch
                    self.assertIn(line + "\n", err)

    def test_no_firefox_needs_no_profiles(self):
        env = dict(self.env)
        env.pop("APPDATA")
        env.pop("HOME")
        for tool, args in (("p11install", [self.mod32, self.mod64]), ("p11remove", [])):
            with self.subTest(tool):
                rc, out, err = self.run_tool(tool, *args, env=env)
                self.assertEqual((rc, err), (0, "WARN: Firefox x86 is not installed\nWARN: Firefox x64 is not installed\n"))

    def test_linux_profile_folder(self):
        self.firefox(64)
        self.env.pop("APPDATA")
        profiles = os.path.join(self.home, ".mozilla", "firefox")
        os.makedirs(os.path.join(profiles, "abc.default-release"))
        with open(os.path.join(profiles, "profiles.ini"), "w") as f:
            f.write("[General]\n")
        path = os.path.join(profiles, "abc.default-release", "pkcs11.txt")
        with open(path, "w") as f:
            f.write(NSS)
        rc, out, err = self.run_tool("p11install", self.mod32, self.mod64)
        self.assertEqual(rc, 0)
        self.assertEqual(self.read(path), NSS + entry(self.mod64, "x64"))
        rc, out, err = self.run_tool("p11remove")
        self.assertEqual(self.read(path), NSS)
        env = dict(self.env)
        env.pop("HOME")
        rc, out, err = self.run_tool("p11install", self.mod32, self.mod64, env=env)
        self.assertEqual((rc, err.splitlines()[-1]), (0, "WARN: Not found"))

    def test_failures(self):
        self.firefox(32)
        self.firefox(64)
        path = self.profile("p", OTHER)
        missing = os.path.join(self.tmp, "missing.so")
        table = [
            ("no arguments", [], 1, ["ERROR: Argumento Invalido, passar o caminho das dll pkcs11 32 e 64 bits"], OTHER),
            ("one argument", [self.mod32], 1,
             ["ERROR: Argumento Invalido, passar o caminho das dll pkcs11 32 e 64 bits"], OTHER),
            ("32-bit module missing", [missing, self.mod64], 0, ["ERROR: %s not found" % missing],
             OTHER + entry(self.mod64, "x64")),
            ("line break in a path", [self.mod32 + "\nname=Evil", self.mod64], 0,
             ["ERROR: A module path with a line break is refused"], OTHER + entry(self.mod64, "x64")),
        ]
        for name, args, code, lines, content in table:
            with self.subTest(name):
                with open(path, "w") as f:
                    f.write(OTHER)
                rc, out, err = self.run_tool("p11install", *args)
                self.assertEqual(rc, code)
                for line in lines:
                    self.assertIn(line + "\n", err)
                self.assertEqual(self.read(path), content)

    def test_missing_profile_folder_skips_later_passes(self):
        self.firefox(32)
        self.firefox(64)
        os.rmdir(self.profiles)
        for tool, args in (("p11install", [self.mod32, self.mod64]), ("p11remove", [])):
            with self.subTest(tool):
                rc, out, err = self.run_tool(tool, *args)
                self.assertEqual(rc, 0)
                self.assertTrue(err.endswith("ERROR: %s not found\nWARN: %s not found\n" % (self.profiles, self.profiles)), err)
                self.assertNotIn("x64", err)


if __name__ == "__main__":
    unittest.main()
