#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// Thrown by the smart-card, token and key code; caught by value by the flow
// that started the operation.
class P11Error : public std::exception
{
public:
    P11Error() = default;
    P11Error(qint32 code, const QString &message);

    const char *what() const noexcept override { return whatText.constData(); }

    QString message;
    qint32 code = 0;

private:
    QByteArray whatText;
};

// The smart-card service cannot be reached at all: callers may stay silent.
class P11SilentError : public P11Error
{
public:
    using P11Error::P11Error;
};

// A password that opens neither a PKCS#12 file nor a stored private key (code 1).
class PasswordError : public std::exception
{
public:
    PasswordError() = default;
    PasswordError(qint32 code, const QString &message);

    const char *what() const noexcept override { return whatText.constData(); }

    QString message;
    qint32 code = 0;

private:
    QByteArray whatText;
};

// The most recent entry of OpenSSL's error queue (left in the queue):
// its packed code and text; code 0 and an empty text when the queue is empty.
P11Error opensslLastError();
