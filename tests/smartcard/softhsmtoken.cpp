/*
 * Builds a throwaway SoftHSM2 token and reads back what a PKCS#11 spy logged about logins. The
 * constructor writes a private configuration and publishes it through the environment, which the
 * child tools inherit. initToken must succeed before a key or certificate is written, since the
 * writers find the token by its label. Both writers reduce their object to DER and share
 * writeObject.
 */
#include "softhsmtoken.h"

#include "certmaker.h"
#include "opensslowners.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <dlfcn.h>
#include <openssl/x509.h>

SoftHsmToken::SoftHsmToken()
{
    // Without a folder the environment stays untouched; callers have to ask isValid().
    if (!m_dir.isValid())
        return;
    QDir(m_dir.path()).mkdir(QStringLiteral("tokens"));
    QFile conf(m_dir.filePath(QStringLiteral("softhsm2.conf")));
    if (conf.open(QIODevice::WriteOnly)) {
        conf.write("directories.tokendir = " + QFile::encodeName(m_dir.filePath(QStringLiteral("tokens")))
                   + "\nobjectstore.backend = file\nlog.level = ERROR\n");
        conf.close();
    }
    qputenv("SOFTHSM2_CONF", QFile::encodeName(conf.fileName()));
}

// Succeeds only on a normal exit with code 0 within 30 seconds. Otherwise the merged output is
// kept in m_lastError, after the program's name.
bool SoftHsmToken::run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_lastError = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll());
        return false;
    }
    return true;
}

bool SoftHsmToken::initToken(const QString &label, const QByteArray &userPin, const QByteArray &soPin)
{
    return run(QStringLiteral("softhsm2-util"),
               {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
                QStringLiteral("--pin"), QString::fromLatin1(userPin), QStringLiteral("--so-pin"),
                QString::fromLatin1(soPin)});
}

bool SoftHsmToken::writeObject(const QString &label, const QByteArray &userPin, const QByteArray &der,
                               const QString &type, const QByteArray &idHex)
{
    const QString path = m_dir.filePath(QStringLiteral("object-%1-%2.der").arg(type, QString::fromLatin1(idHex)));
    QFile file(path);
    // A short write counts as failure, so a truncated object is not passed to the tool. This path
    // leaves lastError() unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(der) != der.size())
        return false;
    file.close();
    const bool ok =
        run(QStringLiteral("pkcs11-tool"),
            {QStringLiteral("--module"), QString::fromLatin1(libraryPath()), QStringLiteral("--token-label"), label,
             QStringLiteral("--login"), QStringLiteral("--pin"), QString::fromLatin1(userPin),
             QStringLiteral("--write-object"), path, QStringLiteral("--type"), type, QStringLiteral("--id"),
             QString::fromLatin1(idHex), QStringLiteral("--label"), type + QString::fromLatin1(idHex)});
    // The file may hold a private key in the clear, so it is removed whether or not the tool
    // succeeded.
    QFile::remove(path);
    return ok;
}

bool SoftHsmToken::writeKey(const QString &label, const QByteArray &userPin, EVP_PKEY *key, const QByteArray &idHex)
{
    unsigned char *buffer = nullptr;
    // Given a null pointer, OpenSSL allocates the buffer itself and the caller has to free it;
    // owned does that on return. QByteArray makes its own copy.
    const int length = i2d_PrivateKey(key, &buffer);
    if (length <= 0)
        return false;
    const openssl::Buffer<unsigned char> owned(buffer);
    const QByteArray der(reinterpret_cast<const char *>(buffer), length);
    return writeObject(label, userPin, der, QStringLiteral("privkey"), idHex);
}

bool SoftHsmToken::writeCertificate(const QString &label, const QByteArray &userPin, X509 *cert,
                                    const QByteArray &idHex)
{
    const QByteArray der = certmaker::certificateDer(cert);
    if (der.isEmpty())
        return false;
    return writeObject(label, userPin, der, QStringLiteral("cert"), idHex);
}

void useSpy(const QString &spyLogPath)
{
    qputenv("PKCS11SPY", SoftHsmToken::libraryPath());
    qputenv("PKCS11SPY_OUTPUT", QFile::encodeName(spyLogPath));
    // A static local is initialised once, so later calls change the two variables but do not load
    // the spy again.
    static void *const held = dlopen("/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so", RTLD_NOW | RTLD_LOCAL);
    (void)held;
}

// Pairs each call line with the result line that follows. "12: C_Login" sets inLogin, and
// "Returned:  0 CKR_OK" then appends "CKR_OK". Results of other calls are skipped, and an
// unreadable log gives an empty list.
QStringList spyLoginResults(const QString &spyLogPath)
{
    QStringList results;
    QFile file(spyLogPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return results;
    const QRegularExpression call(QStringLiteral("^\\d+: (\\w+)$"));
    const QRegularExpression returned(QStringLiteral("^Returned:\\s+\\d+\\s+(\\w+)"));
    QTextStream in(&file);
    bool inLogin = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const auto c = call.match(line);
        if (c.hasMatch()) {
            // Any other call line clears the flag, so its result is not booked as a login.
            inLogin = c.captured(1) == QLatin1String("C_Login");
            continue;
        }
        const auto r = returned.match(line);
        if (inLogin && r.hasMatch()) {
            results.append(r.captured(1));
            inLogin = false;
        }
    }
    return results;
}
