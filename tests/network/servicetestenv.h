#pragma once

#include "testhome.h"

// A fresh home directory and database, and Config loaded from it.
inline Config *freshServiceConfig(QSqlDatabase &handle)
{
    return TestHome::freshConfig(handle);
}

#include <QTextDocumentFragment>

// The popup's body is rich text; the plain words the user reads.
inline QString plainText(const QString &richText)
{
    return QTextDocumentFragment::fromHtml(richText).toPlainText();
}
