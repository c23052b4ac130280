#pragma once

// A SoftHSM2 token made for one test run under a private SOFTHSM2_CONF, its
// objects written by OpenSC's pkcs11-tool in a process of its own, so that
// the process under test loads the library only through the code it tests.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <openssl/evp.h>
#include <openssl/x509.h>

class SoftHsmToken
{
public:
    static const char *libraryPath() { return "/usr/lib/softhsm/libsofthsm2.so"; }

    // Points SOFTHSM2_CONF at a fresh token folder; call before any load.
    SoftHsmToken();
    bool isValid() const { return m_dir.isValid(); }
    QString dir() const { return m_dir.path(); }

    // Initialises a token in the first free slot.
    bool initToken(const QString &label, const QByteArray &userPin, const QByteArray &soPin);
    // Writes a key and/or certificate under the object id (hex) to the token labelled label.
    bool writeKey(const QString &label, const QByteArray &userPin, EVP_PKEY *key, const QByteArray &idHex);
    bool writeCertificate(const QString &label, const QByteArray &userPin, X509 *cert, const QByteArray &idHex);

    QString lastError() const { return m_lastError; }

private:
    bool run(const QString &program, const QStringList &args);
    bool writeObject(const QString &label, const QByteArray &userPin, const QByteArray &der, const QString &type,
                     const QByteArray &idHex);

    QTemporaryDir m_dir;
    QString m_lastError;
};

// Routes the modules loaded as OpenSC's pkcs11-spy to SoftHSM2, logging to
// spyLogPath. The spy stays loaded for the whole process: it keeps what it
// allocates in its own globals, which an unload would turn into leak reports.
void useSpy(const QString &spyLogPath);

// C_Login calls of a pkcs11-spy log: each call's result name, in order.
QStringList spyLoginResults(const QString &spyLogPath);
