/*
 * Builds the exceptions with a UTF-8 copy of the message beside the text, so the pointer what()
 * returns stays valid as long as the exception object is unchanged.
 */
#include "crypto/errors.h"

#include <openssl/err.h>

P11Error::P11Error(qint32 code, const QString &message) : message(message), code(code), whatText(message.toUtf8()) {}

PasswordError::PasswordError(qint32 code, const QString &message)
    : message(message), code(code), whatText(message.toUtf8())
{
}

P11Error opensslLastError()
{
    const unsigned long err = ERR_peek_last_error();
    if (err == 0)
        return P11Error(0, QString());
    char text[256] = {};
    ERR_error_string_n(err, text, sizeof text);
    return P11Error(static_cast<qint32>(err), QString::fromUtf8(text));
}
