/*
 * Fills a list row either from values the caller gives or from a catalogue record. From a record
 * the valid flag is worked out when the row is built, so it can go out of date until the row is
 * built again.
 */
#include "models/certificadoitem.h"

#include "dao/certificatedao.h"
#include "records/servicerecords.h"

#include <QDateTime>

CertificadoItem::CertificadoItem(const QString &serial, const QString &name, const QString &identifier,
                                 const QString &type, const QString &issuer, const QString &validity, bool valid)
    : serial(serial), name(name), issuer(issuer), identifier(identifier), type(type), validity(validity), valid(valid)
{
}

CertificadoItem::CertificadoItem(const CertificateDAO &record)
    : serial(record.serial), name(record.common_name), issuer(record.issuer), identifier(record.identifier),
      type(record.type), validity(record.validityText()), valid(isUsable(record)), psc(record.psc),
      connection(record.certificateConnection), statusDescription(record.statusDescription)
{
}

bool CertificadoItem::isUsable(const CertificateDAO &record)
{
    const bool knownProvider = record.psc.isEmpty() || PscType(record.psc) != PscType::NOT_SUPPORTED;
    // A validity equal to the present moment already fails, and a status text makes even an
    // unexpired certificate unusable.
    return record.validity > QDateTime::currentDateTime() && knownProvider && record.statusDescription.isEmpty();
}
