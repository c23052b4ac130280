#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

// One entry of the signature history (table signature), kept to at most
// maxEntries rows. sign_date is stored as local "dd/MM/yyyy hh:mm:ss".
class SignatureDAO
{
public:
    static constexpr int maxEntries = 50;

    SignatureDAO() = default;
    SignatureDAO(const QString &company, const QString &fileType, const QString &details);

    // Failures are only logged.
    static bool insert(const SignatureDAO &entry);
    // Newest first by signing time; count 0 gives none, a negative count all.
    static QVector<SignatureDAO> findLatest(qint32 count);
    // Deletes the one oldest entry when the table holds more than maxEntries.
    static bool trim();
    static bool removeAll();

    qint32 id = 0;
    QString file_type;
    QString company;
    QString details;
    QDateTime sign_date = QDateTime::currentDateTime();
};
