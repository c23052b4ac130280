#pragma once

#include <QString>
#include <QVariantMap>
#include <QVector>

// The one-time-password authorisation in force: its seed, when it was made
// and for how long, the certificate it belongs to, its type and the code
// that withdraws it. Kept in the configuration table.
class OtpInfo
{
public:
    // Takes a new authorisation, made now, and stores it.
    void set(const QString &seed, const QString &lifetime, const QString &certificate, const QString &type,
             const QString &code);
    // Holds the given values without storing them.
    void load(const QString &seed, const QString &timeCreated, const QString &lifetime, const QString &certificate,
              const QString &type, const QString &code);
    // Reads the stored values.
    void loadStored();
    void persist() const;

    // True while the authorisation lasts; one that ran out is forgotten and
    // the forgetting stored.
    bool isActive();
    // "0 123 456" (a leading "1" for a cloud certificate), empty without a seed.
    QString codeText() const;
    // End of the authorisation, "dd/MM/yyyy HH:mm", or empty.
    QString validityText() const;
    // Name, type, validity, identifier and psc of the catalogued certificate
    // the authorisation belongs to; {"": invalid} when none is. Each entry of
    // catalogue carries "certificate" beside those five.
    QVariantMap certificateSummary(const QVector<QVariantMap> &catalogue) const;

    QString seed;
    QString timeCreated;
    QString lifetime;
    QString certificate;
    QString type;
    QString code;
};
