/*
 * Runs the certificate store against folders on disk, with certificates made on the spot. Before
 * each test a new temporary directory becomes the store's root through the environment, so
 * openCurrentUser() starts out empty. The tests then add, replace, import and delete entries and
 * check both what the store answers and what lies in its folders: ids, key files and permissions.
 * Failures are judged in two steps, an empty result and then lastError(), which has to be read
 * before another store call can change it.
 */
#include "certmaker.h"
#include "certstore.h"
#include "platformpaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <map>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

std::vector<unsigned char> bytes(const QByteArray &data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets or clears the immutable flag of a folder; false where the file system
// or the rights do not allow it.
bool setImmutable(const QString &path, bool on)
{
    // The flag is set through a descriptor of the folder itself; opening fails for a path that is
    // missing or not a folder, and the answer is then false.
    const int fd = open(path.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Changes one bit of the flags just read, so that the folder's other attributes survive
        // the write.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return ok;
}

QStringList hiddenEntries(const QString &dir, const QString &prefix)
{
    // The names looked for begin with a dot, and QDir leaves those out unless hidden entries are
    // asked for.
    return QDir(dir).entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Waits, on its own thread, until the store opens `fifo` for reading, runs
// `act` while the store waits for the pipe's data, then lets it read an end.
class PipeTrap
{
public:
    // Holds the store at a known point without any hook in its code: opening a pipe for reading
    // waits for a writer, and reading it waits for data or the end. The thread starts inside this
    // initialiser and uses m_sprung, so that member has to be declared, and thereby initialised,
    // before m_thread.
    PipeTrap(const QString &fifo, std::function<void()> act)
        : m_thread([path = fifo.toLocal8Bit(), act = std::move(act), this] {
              // Bounds the wait, so that sprung() returns even if the store does not come to the
              // pipe.
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              int fd = -1;
              while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
                  fd = open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // ENXIO until a reader comes
                  if (fd < 0)
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
              if (fd < 0)
                  return;
              // The descriptor stays open while act() runs, which keeps the reader waiting.
              // Closing it without a write gives the reader an empty certificate file.
              act();
              m_sprung = true;
              close(fd);
          })
    {
    }
    // Joins the thread; answers whether the store came to the pipe.
    bool sprung()
    {
        // Call it exactly once, on every path: a thread still joinable at destruction ends the
        // program, and a second join throws. Joining also makes whatever act() wrote visible to
        // the caller.
        m_thread.join();
        return m_sprung;
    }

private:
    bool m_sprung = false;
    std::thread m_thread;
};

} // namespace

// Certificates are known by short names such as "cert1": makeCert() creates one and keeps it, and
// cert(), der(), context() and pkcs12() turn the name into the form a test needs. The directory
// and the certificates are renewed for each test, while the key lasts for the whole run.
class TestCertStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // One RSA key serves as every certificate's own: a fresh one per
    // certificate would cost more than the store's work under test.
    certmaker::PkeyPtr m_key;
    // Owns the certificates made by the current test. init() clears it, so a name from an earlier
    // test is no longer valid.
    std::map<QString, certmaker::X509Ptr> m_certs;
    // Not reset between tests, so a name is not used twice in one run.
    int m_made = 0;

    bool openssl(const QStringList &args)
    {
        QProcess p;
        // Lets the arguments name files of the test's directory without a path.
        p.setWorkingDirectory(m_dir->path());
        p.start("openssl", args);
        // Ends the command's standard input, so that a question from it meets the end of input
        // instead of waiting for a minute.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        if (p.exitCode() != 0)
            qWarning() << args << p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // A self-signed certificate (O=ICP-Brasil, 30 days) of the test's key;
    // answers the name it is known by here.
    QString makeCert(const QString &cn = QString())
    {
        const QString base = QString("cert%1").arg(++m_made);
        certmaker::CertificateSpec profile;
        profile.subject = {{"O", "ICP-Brasil"}, {"CN", cn.isEmpty() ? base : cn}};
        // Same name on both sides and the same key: the certificate is its own issuer.
        profile.issuer = profile.subject;
        profile.notAfter = QDateTime::currentDateTimeUtc().addDays(30);
        certmaker::X509Ptr made = certmaker::makeCertificate(m_key.get(), profile);
        // The check macros return without a value, so they cannot be used in a function that
        // returns one. Ending the run is the way out here and in context().
        if (!made)
            qFatal("no certificate");
        m_certs[base] = std::move(made);
        return base;
    }

    // The pointer belongs to m_certs. An unknown name makes at() throw rather than add an empty
    // entry.
    X509 *cert(const QString &base) const { return m_certs.at(base).get(); }

    std::vector<unsigned char> der(const QString &base) { return bytes(certmaker::certificateDer(cert(base))); }

    CertContext context(const QString &base)
    {
        auto ctx = CertContext::fromDer(der(base));
        if (!ctx)
            qFatal("no context");
        return *ctx;
    }

    std::vector<unsigned char> pkcs12(const QString &base, const QString &password)
    {
        return bytes(certmaker::makePkcs12(m_key.get(), cert(base), password.toUtf8()));
    }

    // A PKCS#12 file as the openssl command writes it, with its options;
    // "CHAIN" in them stands for the PEM file of the certificate chain.
    std::vector<unsigned char> opensslPkcs12(const QString &base, const QString &password, QStringList options,
                                             const QString &chain)
    {
        // Writes the certificate and the key as files for the command to read. Each failure
        // answers an empty vector, which callers check before importing.
        if (!certmaker::writeFile(m_dir->filePath(base + ".pem"), certmaker::certificatePem(cert(base)))
            || !certmaker::writeFile(m_dir->filePath(base + ".key.pem"), certmaker::privateKeyPem(m_key.get())))
            return {};
        if (!chain.isEmpty()) {
            if (!certmaker::writeFile(m_dir->filePath(chain + ".pem"), certmaker::certificatePem(cert(chain))))
                return {};
            // The options were passed by value, so the placeholder is replaced in this copy only.
            options.replaceInStrings("CHAIN", chain + ".pem");
        }
        const QString out = base + ".p12";
        if (!openssl(QStringList{"pkcs12", "-export", "-in", base + ".pem", "-inkey", base + ".key.pem", "-out", out,
                                 "-passout", "pass:" + password}
                     + options))
            return {};
        return bytes(readAll(m_dir->filePath(out)));
    }

    // Takes the digest, not the document, just as signHash() does.
    bool verify(const QString &base, const std::vector<unsigned char> &digest, const std::vector<unsigned char> &sig)
    {
        return certmaker::verifySignature(cert(base),
                                          QByteArray(reinterpret_cast<const char *>(digest.data()), int(digest.size())),
                                          QByteArray(reinterpret_cast<const char *>(sig.data()), int(sig.size())));
    }

    // A path inside the temporary directory that is not created here; making the folders is left
    // to the store.
    QString root() const { return m_dir->filePath("root"); }

    static std::vector<std::string> ids(const CertStore &store)
    {
        std::vector<std::string> out;
        for (const auto &c : store.certificates())
            out.push_back(c.entryId());
        return out;
    }

private slots:
    void initTestCase()
    {
        m_key = certmaker::makeRsaKey();
        QVERIFY(m_key);
    }

    void init()
    {
        m_certs.clear();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Set again for each test, which also undoes what defaultRoots() changes in both
        // variables.
        qputenv(PlatformPaths::rootVariable, root().toUtf8());
        // Keeps the files in the temporary directory even where the default location is used
        // instead of the root variable.
        qputenv("XDG_DATA_HOME", m_dir->filePath("xdg").toUtf8());
    }

    void addAlwaysReplaceAndDelete()
    {
        const QString a = makeCert(), b = makeCert();
        auto store = CertStore::openCurrentUser();
        QVERIFY(store);
        const auto first = store->add(context(a), AddDisposition::AddAlways);
        QVERIFY(first);
        QVERIFY(store->add(context(b), AddDisposition::AddAlways));
        QVERIFY(store->add(context(a), AddDisposition::AddAlways)); // a second copy
        QCOMPARE(store->certificates().size(), size_t(3));

        // Replacing keeps one copy's place and takes the new properties.
        CertContext bound = context(a);
        KeyProviderInfo info{"va-zovov01", "Osmirandel AP Provider", 1, 1, 3};
        bound.setKeyProviderInfo(info);
        const auto replaced = store->add(bound, AddDisposition::ReplaceExisting);
        QVERIFY(replaced);
        // The store holds a, b, a. The replacement goes to the first a and keeps its id, so the
        // entries still count three, and the second a, at index 2, stays without key information.
        QCOMPARE(replaced->entryId(), first->entryId());
        const auto all = store->certificates();
        QCOMPARE(all.size(), size_t(3));
        QCOMPARE(all[0].der(), der(a));
        QVERIFY(all[0].keyProviderInfo() && *all[0].keyProviderInfo() == info);
        QCOMPARE(all[1].der(), der(b));
        QVERIFY(!all[2].keyProviderInfo());

        // Find answers the first copy; one delete removes one copy.
        const auto found = store->findExisting(context(a));
        QVERIFY(found);
        QCOMPARE(found->entryId(), first->entryId());
        QVERIFY(store->remove(*found));
        QCOMPARE(store->certificates().size(), size_t(2));
        // The second copy of a is still found, which shows that the delete went by entry and not
        // by certificate.
        QVERIFY(store->findExisting(context(a)));
        QVERIFY(store->remove(*store->findExisting(context(a))));
        QVERIFY(!store->findExisting(context(a)));
        QCOMPARE(lastError(), uint32_t(CRYPT_E_NOT_FOUND));
        // The handle outlives its entry; using it again is reported as not found.
        QVERIFY(!store->remove(*found));
        QCOMPARE(lastError(), uint32_t(CRYPT_E_NOT_FOUND));

        // Replace without a copy in the store adds one.
        QVERIFY(store->add(context(a), AddDisposition::ReplaceExisting));
        QCOMPARE(store->certificates().size(), size_t(2));
    }

    // Both rows break the last step of a replacement, the renaming of the finished new folder, in
    // two ways that have to be told apart by the error.
    void replaceKeepsTheEntryWhenTheSwapFails_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<uint>("error");
        QTest::newRow("new folder cannot be renamed") << "immutable" << uint(ERROR_ACCESS_DENIED);
        QTest::newRow("new folder taken away") << "removed" << uint(ERROR_FILE_NOT_FOUND);
    }

    void replaceKeepsTheEntryWhenTheSwapFails()
    {
        QFETCH(QString, obstacle);
        QFETCH(uint, error);
        const QString a = makeCert();
        auto store = CertStore::openCurrentUser();
        const QString dir = QString::fromStdString(store->path());
        if (obstacle == "immutable") {
            const QString probe = dir + "/.probe";
            QVERIFY(QDir().mkdir(probe));
            // Tries the flag on a scratch folder first. It is cleared at once, because an
            // immutable folder could not be removed again.
            const bool can = setImmutable(probe, true);
            setImmutable(probe, false);
            QDir().rmdir(probe);
            if (!can)
                QSKIP("the immutable flag needs root and a file system that has it");
        }
        // Differs from the replacement's information in every field, so the check at the end can
        // tell which of the two survived.
        const KeyProviderInfo oldInfo{"va-zovov01", "Osmirandel AP Provider", 1, 1, 3};
        CertContext original = context(a);
        original.setKeyProviderInfo(oldInfo);
        const auto stored = store->add(original, AddDisposition::AddAlways);
        QVERIFY(stored);

        // A second entry whose certificate is a named pipe: the replacement
        // reads it while it looks for the copy to replace, after its new
        // folder is complete and just before the folders change places.
        const QString trapEntry = dir + "/0000000099";
        QVERIFY(QDir().mkdir(trapEntry));
        QCOMPARE(mkfifo((trapEntry + "/certificate.der").toLocal8Bit().constData(), 0600), 0);
        QString newFolder;
        PipeTrap trap(trapEntry + "/certificate.der", [&] {
            const QStringList made = hiddenEntries(dir, ".new-");
            // Exactly one unfinished folder is expected. Otherwise newFolder stays empty, and the
            // check after the trap fails instead of the wrong folder being touched.
            if (made.size() != 1)
                return;
            newFolder = dir + "/" + made.first();
            if (obstacle == "immutable")
                setImmutable(newFolder, true);
            else
                QDir(newFolder).removeRecursively();
        });

        CertContext replacement = context(a);
        replacement.setKeyProviderInfo({"other", "Other Provider", 24, 0, 1});
        const auto replaced = store->add(replacement, AddDisposition::ReplaceExisting);
        // Saved at once, since the clean-up and the later store calls may set another error.
        const uint32_t reported = lastError();
        // Has to come before newFolder is read: the other thread writes it, and only the join puts
        // that write before this one's reads. No check that returns early may stand between the
        // trap's construction and this line.
        QVERIFY(trap.sprung());
        QVERIFY(!newFolder.isEmpty());
        // An immutable folder would also resist the removal of the temporary directory. In the
        // other row the folder is already gone, and the false answer does not matter.
        setImmutable(newFolder, false);
        QDir(newFolder).removeRecursively();
        // Must go before the store is listed again: the listing would open the pipe and wait for a
        // writer that no longer exists.
        QVERIFY(QDir(trapEntry).removeRecursively());

        QVERIFY(!replaced);
        QCOMPARE(reported, uint32_t(error));
        // The old entry stays in the store, under its id and as it was.
        QCOMPARE(hiddenEntries(dir, ".del-"), QStringList());
        const auto all = store->certificates();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].entryId(), stored->entryId());
        QCOMPARE(all[0].der(), der(a));
        QVERIFY(all[0].keyProviderInfo() && *all[0].keyProviderInfo() == oldInfo);
    }

    void enumerationOrderIsAdditionOrder()
    {
        auto store = CertStore::openCurrentUser();
        QVERIFY(store);
        const QString c = makeCert();
        std::vector<std::string> added;
        // Twelve entries go past the step from one digit to two, where ids sorted as plain text
        // without padding would put 10 before 9.
        for (int i = 0; i < 12; ++i)
            added.push_back(store->add(context(c), AddDisposition::AddAlways)->entryId());
        QCOMPARE(ids(*store), added);
        // The higher index goes first, so that index 3 still means the same entry afterwards; the
        // other way round, index 10 would be the former 11. The expected list is shortened in the
        // same order.
        QVERIFY(store->remove(store->certificates()[10]));
        QVERIFY(store->remove(store->certificates()[3]));
        const std::string next = store->add(context(c), AddDisposition::AddAlways)->entryId();
        QVERIFY(next > added.back()); // a freed number is not taken again
        added.erase(added.begin() + 10);
        added.erase(added.begin() + 3);
        added.push_back(next);
        QCOMPARE(ids(*store), added);
        // A second handle on the same store sees the same order; work files are no entries.
        QDir(QString::fromStdString(store->path())).mkdir(".new-leftover");
        QCOMPARE(ids(*CertStore::openCurrentUser("MY")), added);
    }

    void contextFromDer_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("error");
        QTest::newRow("empty") << QByteArray() << uint(CRYPT_E_ASN1_EOD);
        // The text begins with a dash, which is not the tag of a DER sequence; the other two rows
        // have no wrong byte but too few of them.
        QTest::newRow("text") << QByteArray("-----BEGIN CERTIFICATE-----") << uint(CRYPT_E_ASN1_BADTAG);
        QTest::newRow("cut") << QByteArray("cut") << uint(CRYPT_E_ASN1_EOD);
    }

    void contextFromDer()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, error);
        QByteArray input = data;
        // The row holds only a word, as certificates cannot be made before init() has run. The
        // first 100 bytes keep the outer header, whose length then promises more than follows.
        if (input == "cut")
            input = certmaker::certificateDer(cert(makeCert())).left(100);
        QVERIFY(!CertContext::fromDer(bytes(input)));
        QCOMPARE(lastError(), uint32_t(error));
    }

    void keyProviderRoundTrip_data()
    {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<uint>("type");
        QTest::addColumn<uint>("flags");
        QTest::addColumn<uint>("profile");
        QTest::newRow("binding") << "va-zovov4A3F00"
                                 << "Osmirandel AP Provider" << 1u << 1u << 3u;
        // Line breaks, percent and equals signs must come back unchanged, and 4294967295 is the
        // largest 32-bit number.
        QTest::newRow("odd texts") << "line\nbreak %41 = x"
                                   << "Prov\r\nider=%" << 4294967295u << 0u << 1u;
        // Empty text and zeros are still a value: the entry must answer them, not "not found".
        QTest::newRow("empty container") << ""
                                         << "P" << 0u << 0u << 0u;
    }

    void keyProviderRoundTrip()
    {
        QFETCH(QString, container);
        QFETCH(QString, provider);
        QFETCH(uint, type);
        QFETCH(uint, flags);
        QFETCH(uint, profile);
        const KeyProviderInfo info{container.toStdString(), provider.toStdString(), type, flags, profile};
        auto store = CertStore::openCurrentUser();
        const QString c = makeCert();
        const auto stored = store->add(context(c), AddDisposition::AddAlways);
        // Without the property the answer is empty, not a set of empty fields.
        QVERIFY(!store->keyProviderInfo(*stored));
        QCOMPARE(lastError(), uint32_t(CRYPT_E_NOT_FOUND));
        QVERIFY(store->setKeyProviderInfo(*stored, info));
        QVERIFY(*store->keyProviderInfo(*stored) == info);
        // The same value must be seen both by asking the store and on the context that a listing
        // gives.
        QVERIFY(*store->certificates()[0].keyProviderInfo() == info);

        // Set on a context before adding (the binding's way), with add-always twice.
        CertContext ctx = context(c);
        ctx.setKeyProviderInfo(info);
        QVERIFY(store->add(ctx, AddDisposition::AddAlways));
        QVERIFY(store->add(ctx, AddDisposition::AddAlways));
        const auto all = store->certificates();
        // One copy from above and two from here; each keeps its own information although the
        // certificate is the same.
        QCOMPARE(all.size(), size_t(3));
        for (const auto &e : all)
            QVERIFY(*store->keyProviderInfo(e) == info);
    }

    void providerBoundKey()
    {
        auto store = CertStore::openCurrentUser();
        const QString c = makeCert();
        const auto plain = store->add(context(c), AddDisposition::AddAlways);
        // The certificate alone does not lead to a key, and the error says that the property is
        // missing.
        QVERIFY(!store->acquirePrivateKey(*plain));
        QCOMPARE(lastError(), uint32_t(CRYPT_E_NO_KEY_PROPERTY));

        CertContext ctx = context(c);
        ctx.setKeyProviderInfo({"va-zovov01", "Osmirandel AP Provider", 1, 1, 3});
        const auto bound = store->add(ctx, AddDisposition::AddAlways);
        const auto key = store->acquirePrivateKey(*bound);
        QVERIFY(key);
        QCOMPARE(key->kind(), PrivateKey::Kind::Provider);
        QCOMPARE(key->providerName(), std::string("Osmirandel AP Provider"));
        QCOMPARE(key->providerType(), uint32_t(1));
        QVERIFY(!key->evpKey());
        // The hash has 32 bytes, a length that a local key accepts, so the refusal comes from the
        // kind of key: the store knows the provider's name but cannot sign with its key.
        QVERIFY(!key->signHash(std::vector<unsigned char>(32, 1)));
        QCOMPARE(lastError(), uint32_t(NTE_NOT_SUPPORTED));
        // Asking for an NCrypt key only rules out a provider-bound one, while
        // importPkcs12ThenSign() gets a local key with the same flag.
        QVERIFY(!store->acquirePrivateKey(*bound, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG));
    }

    void importPkcs12ThenSign_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("password");
        QTest::newRow("current") << QStringList() << "s3cr3t";
        QTest::newRow("legacy algorithms") << QStringList{"-legacy"} << "s3cr3t";
        QTest::newRow("non-ascii password") << QStringList() << QString::fromUtf8("sénha");
        // "CHAIN" is replaced by a file name in opensslPkcs12() and also tells the test to make a
        // second certificate.
        QTest::newRow("with a chain") << QStringList{"-certfile", "CHAIN"} << "pw";
    }

    void importPkcs12ThenSign()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, password);
        const QString leaf = makeCert();
        const QString chain = options.contains("CHAIN") ? makeCert("Chain CA") : QString();
        const auto pfx = opensslPkcs12(leaf, password, options, chain);
        QVERIFY(!pfx.empty());
        auto store = CertStore::openCurrentUser();
        QVERIFY(store->importPkcs12(pfx, password.toStdString()));
        const auto all = store->certificates();
        // The leaf has to come first, with the key, and the chain's certificate second, without
        // one.
        QCOMPARE(all.size(), size_t(chain.isEmpty() ? 1 : 2));
        QCOMPARE(all[0].der(), der(leaf));
        QVERIFY(all[0].hasPrivateKey());
        if (!chain.isEmpty()) {
            QCOMPARE(all[1].der(), der(chain));
            QVERIFY(!store->acquirePrivateKey(all[1]));
        }

        const auto key = store->acquirePrivateKey(all[0], CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG);
        QVERIFY(key);
        QCOMPARE(key->kind(), PrivateKey::Kind::Local);
        QCOMPARE(key->providerName(), std::string(CertStore::localProviderName));
        const QByteArray digest = QCryptographicHash::hash("document", QCryptographicHash::Sha256);
        const auto sig = key->signHash(bytes(digest));
        QVERIFY(sig);
        // An RSA signature is as long as the modulus: 256 bytes for 2048 bits.
        QCOMPARE(sig->size(), size_t(256));
        QVERIFY(verify(leaf, bytes(digest), *sig));
        // Counterpart to the line above: the signature must not fit another document's digest.
        QVERIFY(!verify(leaf, bytes(QCryptographicHash::hash("other", QCryptographicHash::Sha256)), *sig));

        // Only the 32 bytes of SHA-256 are accepted. Tried are nothing, the lengths of SHA-1 and
        // SHA-512, and one byte to either side.
        for (size_t size : {size_t(0), size_t(20), size_t(31), size_t(33), size_t(64)}) {
            QVERIFY(!key->signHash(std::vector<unsigned char>(size, 7)));
            QCOMPARE(lastError(), uint32_t(NTE_INVALID_PARAMETER));
        }

        // A second import replaces the copies instead of adding more.
        QVERIFY(store->importPkcs12(pfx, password.toStdString()));
        QCOMPARE(store->certificates().size(), all.size());
        // The replaced entry must still have a key that opens, not just the certificate.
        QVERIFY(store->acquirePrivateKey(store->certificates()[0]));
    }

    void importRefused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<uint>("error");
        QTest::newRow("wrong password") << "wrong" << uint(ERROR_INVALID_PASSWORD);
        QTest::newRow("not pkcs12") << "garbage" << uint(CRYPT_E_BAD_ENCODE);
        QTest::newRow("empty") << "empty" << uint(CRYPT_E_BAD_ENCODE);
    }

    void importRefused()
    {
        QFETCH(QString, what);
        QFETCH(uint, error);
        const QString c = makeCert();
        // Each row is opened with "wrong". A certificate is well-formed DER but no PKCS#12, so it
        // and the empty input must fail as badly encoded, not as a wrong password.
        std::vector<unsigned char> pfx = pkcs12(c, "right");
        if (what == "garbage")
            pfx = der(c);
        else if (what == "empty")
            pfx.clear();
        auto store = CertStore::openCurrentUser();
        QVERIFY(!store->importPkcs12(pfx, "wrong"));
        QCOMPARE(lastError(), uint32_t(error));
        // A refused import leaves nothing behind, not even the certificate without its key.
        QVERIFY(store->certificates().empty());
    }

    void keyStoredProtected()
    {
        const QString c = makeCert();
        auto store = CertStore::openCurrentUser();
        QVERIFY(store->importPkcs12(pkcs12(c, "pw"), "pw"));
        // The key's clear forms: PKCS#8 PEM, and the DER inside it.
        const QByteArray keyPem = certmaker::privateKeyPem(m_key.get());
        const QList<QByteArray> pemLines = keyPem.split('\n');
        // The PEM text ends in a line feed, so the split gives one empty part at the end. Of 30
        // parts, mid(1, 27) takes 1 to 27 and leaves out the BEGIN line, the END line and that
        // empty part.
        const QByteArray keyDer = QByteArray::fromBase64(pemLines.mid(1, pemLines.size() - 3).join());
        // Makes sure that the 64 bytes taken from offset 400 below really exist; an empty search
        // text would be found in every file.
        QVERIFY(keyDer.size() > 600);
        const QByteArray keyB64Line = pemLines.at(10); // inside the private exponent
        // Nothing under the root holds the key, in any of its clear forms.
        int files = 0;
        for (QDirIterator it(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QByteArray content = readAll(it.next());
            ++files;
            QVERIFY2(!content.contains("PRIVATE KEY"), qPrintable(it.filePath()));
            QVERIFY2(!content.contains(keyB64Line), qPrintable(it.filePath()));
            QVERIFY2(!content.contains(keyDer.mid(400, 64)), qPrintable(it.filePath()));
            QVERIFY2(!content.contains(keyDer.mid(400, 64).toBase64()), qPrintable(it.filePath()));
        }
        // Keeps the loop from passing merely because it found no files.
        QVERIFY(files >= 3);
        const QString entry = QString::fromStdString(store->path() + "/" + store->certificates()[0].entryId());
        const QString keyFile = entry + "/privatekey.protected";
        QVERIFY(readAll(keyFile).startsWith("osmdp1:"));

        // A key file in the clear is never used, nor one that does not open.
        const QList<QByteArray> replacements{keyPem, "osmdp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
        // One replacement is a usable key without protection, the other has the right prefix but a
        // body that does not open. The store must refuse both and not fall back to the clear one.
        for (const QByteArray &replacement : replacements) {
            QFile f(keyFile);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(replacement);
            f.close();
            QVERIFY(!store->acquirePrivateKey(store->certificates()[0]));
            QCOMPARE(lastError(), uint32_t(NTE_BAD_KEYSET));
        }
    }

    void ownerOnlyPermissions()
    {
        // With no mask the modes on disk are exactly those the store asked for; the usual mask
        // could hide a mode that is too wide. It is put back as soon as the import has written its
        // files.
        const mode_t old = umask(0);
        const QString c = makeCert();
        auto store = CertStore::openCurrentUser();
        QVERIFY(store->importPkcs12(pkcs12(c, "pw"), "pw"));
        umask(old);
        int checked = 0;
        const QString userRoot = QString::fromStdString(PlatformPaths::userRoot());
        QCOMPARE(userRoot, root() + "/user");
        struct stat st
        {
        };
        // The iterator visits only what lies below the root, so the root itself is checked first.
        QCOMPARE(stat(userRoot.toLocal8Bit().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        for (QDirIterator it(userRoot, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            QCOMPARE(stat(path.toLocal8Bit().constData(), &st), 0);
            // Folders need the execute bit to be entered, hence 0700 for them and 0600 for files.
            QCOMPARE(st.st_mode & 0777, S_ISDIR(st.st_mode) ? mode_t(0700) : mode_t(0600));
            ++checked;
        }
        QVERIFY(checked >= 6);
    }

    void defaultRoots()
    {
        // Takes the sources away one by one: without the root variable XDG_DATA_HOME counts, and
        // without that HOME. The machine's root does not depend on the user's variables.
        qunsetenv(PlatformPaths::rootVariable);
        qputenv("XDG_DATA_HOME", "/data/u");
        QCOMPARE(PlatformPaths::userRoot(), std::string("/data/u/osmirandel/platform"));
        QCOMPARE(PlatformPaths::machineRoot(), std::string("/var/lib/osmirandel/platform"));
        qunsetenv("XDG_DATA_HOME");
        // Put back by hand, since init() renews the other two variables but not this one.
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/u");
        QCOMPARE(PlatformPaths::userRoot(), std::string("/home/u/.local/share/osmirandel/platform"));
        qputenv("HOME", home);
        // The closing slash must not be doubled in the result.
        qputenv(PlatformPaths::rootVariable, "/t/r/");
        QCOMPARE(PlatformPaths::machineRoot(), std::string("/t/r/machine"));
    }
};

QTEST_GUILESS_MAIN(TestCertStore)
#include "tst_certstore.moc"
