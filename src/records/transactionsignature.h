#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One locally signed hash handed back in the second phase of a two-phase signature.
struct TransactionSignature
{
    QString transaction_id;
    QString raw_signature;
};

Q_DECLARE_METATYPE(TransactionSignature)
