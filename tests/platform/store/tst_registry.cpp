#include "platformpaths.h"
#include "registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace platform;

namespace {

// An unreadable file gives an empty array, so a check that something is absent from the content
// needs a second one that the content is there.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString root() const { return m_dir->filePath("root"); }

private slots:
    void init()
    {
        // Replacing the pointer deletes the earlier folder, so no key of one test is seen by the
        // next.
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv(PlatformPaths::rootVariable, root().toUtf8());
        qputenv("XDG_DATA_HOME", m_dir->filePath("xdg").toUtf8());
    }

    void valuesRoundTrip()
    {
        RegistryKey key;
        bool created = false;
        QCOMPARE(
            RegistryKey::create(RegistryRoot::LocalMachine, "SOFTWARE\\Vendor\\Product", KEY_ALL_ACCESS, key, &created),
            uint32_t(ERROR_SUCCESS));
        QVERIFY(created);
        QCOMPARE(key.setString("Image Path", "/usr/lib/x.so"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.setNumber("Type", 1), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.setNumber("Max", 0xFFFFFFFFu), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.setString("", "default"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.setString("Odd=Name%", "two\nlines\r\n 100% =:"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.setNumber("type", 7), uint32_t(ERROR_SUCCESS)); // names ignore case: replaces "Type"

        RegistryKey again;
        QCOMPARE(
            RegistryKey::create(RegistryRoot::LocalMachine, "software\\VENDOR\\product", KEY_READ, again, &created),
            uint32_t(ERROR_SUCCESS));
        QVERIFY(!created);
        std::string text;
        uint32_t number = 0;
        QCOMPARE(again.getString("IMAGE PATH", text), uint32_t(ERROR_SUCCESS));
        QCOMPARE(text, std::string("/usr/lib/x.so"));
        QCOMPARE(again.getNumber("Type", number), uint32_t(ERROR_SUCCESS));
        QCOMPARE(number, 7u);
        QCOMPARE(again.getNumber("Max", number), uint32_t(ERROR_SUCCESS));
        QCOMPARE(number, 0xFFFFFFFFu);
        QCOMPARE(again.getString("Odd=Name%", text), uint32_t(ERROR_SUCCESS));
        QCOMPARE(text, std::string("two\nlines\r\n 100% =:"));
        QCOMPARE(again.getString("", text), uint32_t(ERROR_SUCCESS));
        QCOMPARE(again.getString("Type", text), uint32_t(ERROR_INVALID_DATA));
        QCOMPARE(again.getNumber("Image Path", number), uint32_t(ERROR_INVALID_DATA));
        QCOMPARE(again.getString("Missing", text), uint32_t(ERROR_FILE_NOT_FOUND));
        std::vector<std::string> names;
        QCOMPARE(again.valueNames(names), uint32_t(ERROR_SUCCESS));
        QCOMPARE(names, (std::vector<std::string>{"Image Path", "Type", "Max", "", "Odd=Name%"}));

        // The documented file form.
        QCOMPARE(readAll(QString::fromStdString(key.path()) + "/.values"),
                 QByteArray("Image Path=REG_SZ:/usr/lib/x.so\nType=REG_DWORD:7\nMax=REG_DWORD:4294967295\n"
                            "=REG_SZ:default\nOdd%3DName%25=REG_SZ:two%0Alines%0D%0A 100%25 =:\n"));
    }

    void bufferSizes_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<uint>("status");
        QTest::newRow("fits with its NUL") << 1023 << uint(ERROR_SUCCESS);
        QTest::newRow("NUL does not fit") << 1024 << uint(ERROR_MORE_DATA);
        QTest::newRow("far too long") << 5000 << uint(ERROR_MORE_DATA);
    }

    void bufferSizes()
    {
        QFETCH(int, length);
        QFETCH(uint, status);
        RegistryKey key;
        QCOMPARE(RegistryKey::create(RegistryRoot::CurrentUser, "K", KEY_ALL_ACCESS, key), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.setString("V", std::string(static_cast<size_t>(length), 'x')), uint32_t(ERROR_SUCCESS));
        std::string text;
        // The limit of 1024 counts the closing NUL: 1023 characters need 1024 bytes and fit, while
        // 1024 characters need 1025 and do not.
        QCOMPARE(key.getString("V", text, 1024), uint32_t(status));
    }

    void views()
    {
        const std::string path = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Osmirandel AP Provider";
        RegistryKey k32, k64, none;
        QCOMPARE(RegistryKey::create(RegistryRoot::LocalMachine, path, KEY_ALL_ACCESS | KEY_WOW64_32KEY, k32),
                 uint32_t(ERROR_SUCCESS));
        QCOMPARE(k32.setString("Image Path", "/x86.so"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, path, KEY_READ | KEY_WOW64_64KEY, k64),
                 uint32_t(ERROR_FILE_NOT_FOUND));
        QCOMPARE(RegistryKey::create(RegistryRoot::LocalMachine, path, KEY_ALL_ACCESS, none), uint32_t(ERROR_SUCCESS));
        QCOMPARE(none.setString("Image Path", "/x64.so"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, path, KEY_READ | KEY_WOW64_64KEY, k64),
                 uint32_t(ERROR_SUCCESS));
        std::string text;
        k64.getString("Image Path", text);
        QCOMPARE(text, std::string("/x64.so"));
        k32.getString("Image Path", text);
        QCOMPARE(text, std::string("/x86.so"));
        QVERIFY(QDir(root() + "/machine/registry/HKEY_LOCAL_MACHINE/32/SOFTWARE/Microsoft").exists());

        // Deleting names its view; the other view's key stays.
        RegistryKey parent;
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider",
                                   KEY_READ | KEY_WOW64_64KEY, parent),
                 uint32_t(ERROR_SUCCESS));
        QCOMPARE(parent.deleteSubKey("osmirandel ap provider", KEY_WOW64_32KEY), uint32_t(ERROR_SUCCESS));
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, path, KEY_READ | KEY_WOW64_32KEY, k32),
                 uint32_t(ERROR_FILE_NOT_FOUND));
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, path, KEY_READ | KEY_WOW64_64KEY, k64),
                 uint32_t(ERROR_SUCCESS));
        QCOMPARE(parent.deleteSubKey("Osmirandel AP Provider", KEY_WOW64_32KEY), uint32_t(ERROR_FILE_NOT_FOUND));
        QCOMPARE(parent.deleteSubKey("Osmirandel AP Provider"), uint32_t(ERROR_SUCCESS));

        // The user's keys have one view.
        RegistryKey u32, u64;
        QCOMPARE(RegistryKey::create(RegistryRoot::CurrentUser, "SOFTWARE\\Osmirandel",
                                     KEY_ALL_ACCESS | KEY_WOW64_32KEY, u32),
                 uint32_t(ERROR_SUCCESS));
        QCOMPARE(RegistryKey::open(RegistryRoot::CurrentUser, "SOFTWARE\\Osmirandel", KEY_READ | KEY_WOW64_64KEY, u64),
                 uint32_t(ERROR_SUCCESS));
    }

    void subkeysAndDeletion()
    {
        RegistryKey list;
        QCOMPARE(RegistryKey::create(RegistryRoot::LocalMachine, "Uninstall", KEY_ALL_ACCESS, list),
                 uint32_t(ERROR_SUCCESS));
        const std::vector<std::string> made{
            "zeta", "Alpha", "beta", "a/b", ".hidden", "100%", "Mozilla Firefox 115.0 (x64 pt-BR)"};
        for (const auto &name : made) {
            RegistryKey sub;
            QCOMPARE(list.createSubKey(name, KEY_ALL_ACCESS, sub), uint32_t(ERROR_SUCCESS));
            QCOMPARE(sub.setString("DisplayName", name), uint32_t(ERROR_SUCCESS));
        }
        std::vector<std::string> seen;
        std::string name;
        for (uint32_t i = 0; list.enumSubKey(i, name) == ERROR_SUCCESS; ++i)
            seen.push_back(name);
        QCOMPARE(seen, (std::vector<std::string>{".hidden", "100%", "a/b", "Alpha", "beta",
                                                 "Mozilla Firefox 115.0 (x64 pt-BR)", "zeta"}));
        QCOMPARE(list.enumSubKey(uint32_t(seen.size()), name), uint32_t(ERROR_NO_MORE_ITEMS));
        for (const auto &n : seen) {
            RegistryKey sub;
            std::string shown;
            QCOMPARE(list.openSubKey(n, KEY_READ, sub), uint32_t(ERROR_SUCCESS));
            QCOMPARE(sub.getString("DisplayName", shown), uint32_t(ERROR_SUCCESS));
            QCOMPARE(shown, n);
        }

        // A key with subkeys is not deleted; a leaf is, and a deleted key's handle says so.
        RegistryKey alpha, child;
        QCOMPARE(list.openSubKey("alpha", KEY_ALL_ACCESS, alpha), uint32_t(ERROR_SUCCESS));
        QCOMPARE(alpha.createSubKey("child", KEY_ALL_ACCESS, child), uint32_t(ERROR_SUCCESS));
        QCOMPARE(list.deleteSubKey("Alpha"), uint32_t(ERROR_ACCESS_DENIED));
        QCOMPARE(list.deleteSubKey("Alpha\\child"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(child.setString("x", "y"), uint32_t(ERROR_KEY_DELETED));
        QCOMPARE(list.deleteSubKey("Alpha"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(list.deleteSubKey("Alpha"), uint32_t(ERROR_FILE_NOT_FOUND));
        std::string text;
        QCOMPARE(alpha.getString("DisplayName", text), uint32_t(ERROR_KEY_DELETED));

        RegistryKey beta;
        QCOMPARE(list.openSubKey("beta", KEY_ALL_ACCESS, beta), uint32_t(ERROR_SUCCESS));
        QCOMPARE(beta.deleteValue("displayname"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(beta.deleteValue("DisplayName"), uint32_t(ERROR_FILE_NOT_FOUND));
        QCOMPARE(beta.getString("DisplayName", text), uint32_t(ERROR_FILE_NOT_FOUND));
    }

    void accessRights()
    {
        RegistryKey key, readOnly;
        QCOMPARE(RegistryKey::create(RegistryRoot::LocalMachine, "A\\B", KEY_ALL_ACCESS, key), uint32_t(ERROR_SUCCESS));
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, "A\\B", KEY_READ, readOnly), uint32_t(ERROR_SUCCESS));
        QCOMPARE(readOnly.setString("v", "x"), uint32_t(ERROR_ACCESS_DENIED));
        QCOMPARE(readOnly.deleteValue("v"), uint32_t(ERROR_ACCESS_DENIED));
        RegistryKey writeOnly;
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, "A\\B", KEY_SET_VALUE, writeOnly),
                 uint32_t(ERROR_SUCCESS));
        std::string text;
        QCOMPARE(writeOnly.getString("v", text), uint32_t(ERROR_ACCESS_DENIED));
        QCOMPARE(RegistryKey().setString("v", "x"), uint32_t(ERROR_INVALID_HANDLE));
        QCOMPARE(RegistryKey::open(RegistryRoot::LocalMachine, std::string(300, 'n'), KEY_READ, key),
                 uint32_t(ERROR_INVALID_PARAMETER));
    }

    void permissions()
    {
        const mode_t old = umask(0);
        RegistryKey user, machine;
        QCOMPARE(RegistryKey::create(RegistryRoot::CurrentUser, "SOFTWARE\\Osmirandel", KEY_ALL_ACCESS, user),
                 uint32_t(ERROR_SUCCESS));
        QCOMPARE(user.setString("v", "x"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(
            RegistryKey::create(RegistryRoot::LocalMachine, "SOFTWARE\\X", KEY_ALL_ACCESS | KEY_WOW64_32KEY, machine),
            uint32_t(ERROR_SUCCESS));
        QCOMPARE(machine.setString("v", "x"), uint32_t(ERROR_SUCCESS));
        umask(old);
        const struct
        {
            QString top;
            mode_t dir, file;
        } trees[] = {{root() + "/user", 0700, 0600}, {root() + "/machine", 0755, 0644}};
        for (const auto &t : trees) {
            int n = 0;
            for (QDirIterator it(t.top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDirIterator::Subdirectories);
                 it.hasNext();) {
                const QString p = it.next();
                struct stat st
                {
                };
                QCOMPARE(stat(p.toLocal8Bit().constData(), &st), 0);
                QCOMPARE(st.st_mode & 0777, S_ISDIR(st.st_mode) ? t.dir : t.file);
                ++n;
            }
            QVERIFY(n >= 4);
        }
    }

    void protectedValue()
    {
        RegistryKey key;
        QCOMPARE(RegistryKey::create(RegistryRoot::CurrentUser, "SOFTWARE\\Osmirandel", KEY_ALL_ACCESS, key),
                 uint32_t(ERROR_SUCCESS));
        const std::string secret = "otp-secret-4711";
        QCOMPARE(key.setProtectedString("OtpPass", secret), uint32_t(ERROR_SUCCESS));
        const QByteArray file = readAll(QString::fromStdString(key.path()) + "/.values");
        QVERIFY(!file.contains(secret.c_str()));
        // Gives the check above its weight as well: an unreadable file would come back empty and
        // so hold no secret either.
        QVERIFY(file.startsWith("OtpPass=REG_SZ:osmdp1:"));
        std::string text;
        QCOMPARE(key.getProtectedString("OtpPass", text), uint32_t(ERROR_SUCCESS));
        QCOMPARE(text, secret);
        // Text without the prefix is handed back as it is, so a value saved in the clear can still
        // be read.
        QCOMPARE(key.setString("OtpPass", "older-clear"), uint32_t(ERROR_SUCCESS)); // an older installation's value
        QCOMPARE(key.getProtectedString("OtpPass", text), uint32_t(ERROR_SUCCESS));
        QCOMPARE(text, std::string("older-clear"));
        // The prefix decides how a value is read: once it is there, text that does not open is an
        // error and is not handed back as if it were clear.
        QCOMPARE(key.setString("OtpPass", "osmdp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), uint32_t(ERROR_SUCCESS));
        QCOMPARE(key.getProtectedString("OtpPass", text), uint32_t(ERROR_INVALID_DATA));
    }

    void damagedValuesFile()
    {
        RegistryKey key;
        QCOMPARE(RegistryKey::create(RegistryRoot::CurrentUser, "K", KEY_ALL_ACCESS, key), uint32_t(ERROR_SUCCESS));
        QFile f(QString::fromStdString(key.path()) + "/.values");
        // Replaces the file behind the back of an open handle, so the handle has to read it again
        // to notice the damage.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("v=REG_DWORD:notanumber\n");
        f.close();
        uint32_t n = 0;
        QCOMPARE(key.getNumber("v", n), uint32_t(ERROR_BADDB));
        QCOMPARE(key.setNumber("v", 1), uint32_t(ERROR_BADDB)); // never overwrites what it cannot read
    }

    void everyCodeHasAText()
    {
        for (uint32_t code : {ERROR_SUCCESS,
                              ERROR_FILE_NOT_FOUND,
                              ERROR_PATH_NOT_FOUND,
                              ERROR_ACCESS_DENIED,
                              ERROR_INVALID_HANDLE,
                              ERROR_NOT_ENOUGH_MEMORY,
                              ERROR_INVALID_DATA,
                              ERROR_WRITE_FAULT,
                              ERROR_READ_FAULT,
                              ERROR_INVALID_PASSWORD,
                              ERROR_INVALID_PARAMETER,
                              ERROR_DISK_FULL,
                              ERROR_ALREADY_EXISTS,
                              ERROR_MORE_DATA,
                              ERROR_NO_MORE_ITEMS,
                              ERROR_BADDB,
                              ERROR_BADKEY,
                              ERROR_CANTOPEN,
                              ERROR_CANTREAD,
                              ERROR_CANTWRITE,
                              ERROR_KEY_DELETED,
                              NTE_BAD_DATA,
                              NTE_BAD_KEY,
                              NTE_NO_KEY,
                              NTE_BAD_KEYSET,
                              NTE_INVALID_PARAMETER,
                              NTE_NOT_SUPPORTED,
                              CRYPT_E_NOT_FOUND,
                              CRYPT_E_EXISTS,
                              CRYPT_E_NO_KEY_PROPERTY,
                              CRYPT_E_BAD_ENCODE,
                              CRYPT_E_ASN1_EOD,
                              CRYPT_E_ASN1_BADTAG}) {
            QVERIFY2(!systemErrorText(code).empty(), qPrintable(QString::number(code, 16)));
        }
        QVERIFY(systemErrorText(0x12345).empty());
        for (int err : {ENOENT, EACCES, EPERM, ENOTDIR, ENOSPC, EEXIST, EIO, EINVAL})
            QVERIFY(!systemErrorText(errorFromErrno(err)).empty());
    }
};

// Defines main(), as the certificate store's tests do, so the two have to be built as separate
// programs.
QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
