// The "knowns_atr" file and the names under which a library is looked for.

#include "smartcard/p11module.h"
#include "smartcard/pcscscan.h"
#include "smartcard/scbinder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The rows of drivers, atrText and candidateNames need nothing from the machine, but those of
// resolve look for real libraries, so SoftHSM and OpenSC must be installed in the folders named
// there.
class TstScBinder : public QObject
{
    Q_OBJECT

private slots:
    void drivers_data();
    void drivers();
    void homeDirectoryFile();
    void atrText_data();
    void atrText();
    void candidateNames_data();
    void candidateNames();
    void resolve_data();
    void resolve();
};

void TstScBinder::drivers_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("atr");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("libraries");

    const QString atr = QStringLiteral("3B 7F 96 00");
    QTest::newRow("three fields map") << QByteArray("3B 7F 96 00:aetpkss1:Token\n") << atr << 2
                                      << QStringList{"aetpkss1"};
    // A line needs two colons to count; with one there is no third field and the line is dropped.
    QTest::newRow("two fields map nothing") << QByteArray("3B 7F 96 00:aetpkss1\n") << atr << 2 << QStringList();
    QTest::newRow("lower-case ATR in the file")
        << QByteArray("3b 7f 96 00:aetpkss1:x\n") << atr << 2 << QStringList{"aetpkss1"};
    // Upper-casing is done to the file's ATRs, not to the one asked for, so callers must pass
    // upper case, as PCSCScan::atrText produces.
    QTest::newRow("lookup itself is exact")
        << QByteArray("3B 7F 96 00:aetpkss1:x\n") << atr.toLower() << 2 << QStringList();
    // The third line differs in the case of one letter and still joins the first, while the ATR
    // between them is passed over: the answer is "first", "second".
    QTest::newRow("equal ATRs in file order")
        << QByteArray("3B 7F 96 00:first:x\n3B 02:other:x\n3b 7F 96 00:second:y\n") << atr << 2
        << QStringList{"first", "second"};
    QTest::newRow("fourth field and more ignored")
        << QByteArray("3B 7F 96 00:lib:x:y:z\n") << atr << 2 << QStringList{"lib"};
    // Fields are counted, not judged by content: "lib:" still ends in an empty third field.
    QTest::newRow("empty third field still counts")
        << QByteArray("3B 7F 96 00:lib:\n") << atr << 2 << QStringList{"lib"};
    // The blank before the colon belongs to the ATR, so "3B 7F 96 00 " is not equal to the ATR
    // asked for.
    QTest::newRow("nothing trimmed") << QByteArray("3B 7F 96 00 : lib :x\n") << atr << 2 << QStringList();
    QTest::newRow("blank kept in the name") << QByteArray("3B 7F 96 00: lib :x\n") << atr << 2 << QStringList{" lib "};
    QTest::newRow("kind 0 asks for all") << QByteArray("3B 7F 96 00:lib:x\n") << atr << 0 << QStringList{"lib"};
    // The ATR matches here, so the empty answer comes from the kind alone: 0 and 2 give the
    // library, 1 does not.
    QTest::newRow("other kind refused") << QByteArray("3B 7F 96 00:lib:x\n") << atr << 1 << QStringList();
    QTest::newRow("other ATR") << QByteArray("3B 7F 96 01:lib:x\n") << atr << 2 << QStringList();
    // The carriage return comes after the last field, so it must not show up in the library names.
    QTest::newRow("CRLF lines") << QByteArray("3B 7F 96 00:lib:x\r\n3B 7F 96 00:lib2:x\r\n") << atr << 2
                                << QStringList{"lib", "lib2"};
    QTest::newRow("no final line feed") << QByteArray("3B 7F 96 00:lib:x") << atr << 2 << QStringList{"lib"};
    QTest::newRow("empty file") << QByteArray() << atr << 2 << QStringList();
}

// Each row gets a folder and file of its own and passes the path explicitly, so the result does
// not depend on SIGNER_ZEP_HOME. The file is closed before loading so that its bytes are on disk.
void TstScBinder::drivers()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, atr);
    QFETCH(int, kind);
    QFETCH(QStringList, libraries);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("knowns_atr"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();

    SCBinder binder;
    binder.loadKnownAtrs(path);
    QCOMPARE(binder.drivers(atr, kind), libraries);
}

// Covers loadKnownAtrs() without a path, which takes the folder from SIGNER_ZEP_HOME. The variable
// is removed at the end, as it would otherwise point later tests to a deleted folder.
void TstScBinder::homeDirectoryFile()
{
    QTemporaryDir dir;
    qputenv("SIGNER_ZEP_HOME", QFile::encodeName(dir.path()));
    {
        SCBinder binder;
        binder.loadKnownAtrs(); // no file yet: reads as empty
        QCOMPARE(binder.drivers(QStringLiteral("3B 00"), 2), QStringList());
    }
    QFile f(dir.filePath(QStringLiteral("knowns_atr")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("3b 00:softhsm2:SoftHSM\n");
    f.close();
    SCBinder binder;
    binder.loadKnownAtrs();
    QCOMPARE(binder.drivers(QStringLiteral("3B 00"), 2), QStringList{"softhsm2"});
    qunsetenv("SIGNER_ZEP_HOME");
}

void TstScBinder::atrText_data()
{
    QTest::addColumn<QByteArray>("atr");
    QTest::addColumn<QString>("text");
    QTest::newRow("three bytes") << QByteArray("\x3b\x7f\x96", 3) << "3B 7F 96";
    // The explicit length is needed because a plain C string would end at the leading zero byte.
    // 0x00 and 0x0C also show that each byte gives two digits.
    QTest::newRow("zero and letters") << QByteArray("\x00\xab\x0c", 3) << "00 AB 0C";
    QTest::newRow("one byte") << QByteArray("\x3b", 1) << "3B";
    QTest::newRow("none") << QByteArray() << "";
}

void TstScBinder::atrText()
{
    QFETCH(QByteArray, atr);
    QFETCH(QString, text);
    QCOMPARE(PCSCScan::atrText(reinterpret_cast<const unsigned char *>(atr.constData()),
                               static_cast<unsigned long>(atr.size())),
             text);
}

// The order is the order of trial: names with ".so" before bare ones, and the plain form before
// the one with "lib". Nothing checks for a suffix already present, so "libx.so" is first tried as
// "libx.so.so" and appears unchanged in third place.
void TstScBinder::candidateNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("base name") << "softhsm2" << QStringList{"softhsm2.so", "libsofthsm2.so", "softhsm2", "libsofthsm2"};
    QTest::newRow("file name") << "libx.so" << QStringList{"libx.so.so", "liblibx.so.so", "libx.so", "liblibx.so"};
}

void TstScBinder::candidateNames()
{
    QFETCH(QString, name);
    QFETCH(QStringList, candidates);
    QCOMPARE(P11Module::candidateNames(name), candidates);
}

// Expected paths go through canonicalFilePath, which follows symbolic links and gives an empty
// string for a missing file. A library that is not installed therefore turns its row into a
// failure in resolve().
void TstScBinder::resolve_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("SoftHSM folder") << "libsofthsm2.so"
                                    << QFileInfo("/usr/lib/softhsm/libsofthsm2.so").canonicalFilePath();
    QTest::newRow("system PKCS#11 folder")
        << "opensc-pkcs11.so" << QFileInfo("/usr/lib/x86_64-linux-gnu/pkcs11/opensc-pkcs11.so").canonicalFilePath();
    QTest::newRow("system loader") << "libc.so.6" << QFileInfo("/lib/x86_64-linux-gnu/libc.so.6").canonicalFilePath();
    QTest::newRow("unknown") << "libnosuchmodule.so" << QString();
    // This file may well exist, yet the name is refused: a name with a folder in it is not looked
    // up.
    QTest::newRow("absolute path") << "/usr/lib/softhsm/libsofthsm2.so" << QString();
    QTest::newRow("relative path") << "softhsm/libsofthsm2.so" << QString();
    QTest::newRow("parent folder") << "../softhsm/libsofthsm2.so" << QString();
    // There is no slash here; the two dots are enough to have the name refused.
    QTest::newRow("dot-dot inside a name") << "lib..so" << QString();
    QTest::newRow("empty") << "" << QString();
}

void TstScBinder::resolve()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    // Plain names must have a path and refused names none. "libnosuchmodule.so" is the exception,
    // being plain but not found, so the second condition lets it through.
    QVERIFY(P11Module::isPlainName(name) == !path.isEmpty() || name.startsWith(QLatin1String("libnosuch")));
    QCOMPARE(P11Module::resolve(name), path);
}

QTEST_GUILESS_MAIN(TstScBinder)
#include "tst_scbinder.moc"
