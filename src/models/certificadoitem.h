#pragma once

#include <QString>

class CertificateDAO;

// One display row of a certificate list.
class CertificadoItem
{
public:
    CertificadoItem() = default;
    CertificadoItem(const QString &serial, const QString &name, const QString &identifier, const QString &type,
                    const QString &issuer, const QString &validity, bool valid);
    // A row for a catalogue record; valid is worked out from the record.
    explicit CertificadoItem(const CertificateDAO &record);

    // Usable now: not expired, a provider we know (or none), no status text.
    static bool isUsable(const CertificateDAO &record);

    QString serial;
    QString name;
    QString issuer;
    QString identifier;
    QString type;
    QString validity;
    bool valid = false;
    QString psc;
    bool connection = false;
    QString statusDescription;
};
