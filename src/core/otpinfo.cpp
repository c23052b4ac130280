/*
 * Holds one authorisation as six strings and mirrors them in Config rows. A new one enters through
 * set, which stamps the time and persists, while loadStored reads the rows back through load,
 * which writes nothing. isActive measures the local clock against creation time plus lifetime, and
 * wipes both memory and rows once that has passed. codeText does not look at the lifetime, so it
 * answers for whatever seed is held.
 */
#include "core/otpinfo.h"

#include "core/config.h"
#include "crypto/totpgenerator.h"

#include <QDateTime>
#include <QDebug>
#include <QPair>

namespace {

// Writes timeCreated and reads it back: a stored time that no longer fits this format counts as
// run out in isActive.
const char *const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

QString now()
{
    return QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat));
}

} // namespace

void OtpInfo::set(const QString &newSeed, const QString &newLifetime, const QString &newCertificate,
                  const QString &newType, const QString &newCode)
{
    seed = newSeed;
    lifetime = newLifetime;
    certificate = newCertificate;
    type = newType;
    code = newCode;
    timeCreated = now();
    persist();
}

void OtpInfo::persist() const
{
    qInfo() << "Persistindo informações do TOTP";
    const QList<QPair<QString, QString>> rows{
        {QStringLiteral("totp_seed"), seed},         {QStringLiteral("totp_time_created"), timeCreated},
        {QStringLiteral("totp_lifetime"), lifetime}, {QStringLiteral("totp_certificate"), certificate},
        {QStringLiteral("totp_code"), code},         {QStringLiteral("totp_type"), type},
    };
    // All rows go before the first is written, so between these calls old and new values never
    // stand side by side.
    for (const auto &row : rows)
        Config::removeValue(row.first);
    for (const auto &row : rows)
        Config::setValue(row.first, row.second);
}

void OtpInfo::load(const QString &newSeed, const QString &newTimeCreated, const QString &newLifetime,
                   const QString &newCertificate, const QString &newType, const QString &newCode)
{
    qInfo() << "Carregando informações de OTP";
    seed = newSeed;
    timeCreated = newTimeCreated;
    lifetime = newLifetime;
    certificate = newCertificate;
    type = newType;
    code = newCode;
}

void OtpInfo::loadStored()
{
    load(Config::value(QStringLiteral("totp_seed")).toString(),
         Config::value(QStringLiteral("totp_time_created")).toString(),
         Config::value(QStringLiteral("totp_lifetime")).toString(),
         Config::value(QStringLiteral("totp_certificate")).toString(),
         Config::value(QStringLiteral("totp_type")).toString(), Config::value(QStringLiteral("totp_code")).toString());
}

bool OtpInfo::isActive()
{
    const QDateTime created = QDateTime::fromString(timeCreated, QLatin1String(kTimeFormat));
    // An empty or non-numeric lifetime counts as run out. Created at 10:00:00 with "300", the
    // authorisation lasts until just before 10:05:00.
    bool lifetimeRead = false;
    const int seconds = lifetime.toInt(&lifetimeRead);
    if (created.isValid() && lifetimeRead && QDateTime::currentDateTime() < created.addSecs(seconds))
        return true;

    // With these three already empty there is nothing to forget, so repeated calls do not write
    // the rows again.
    if (!seed.isEmpty() || !lifetime.isEmpty() || !certificate.isEmpty()) {
        seed.clear();
        lifetime.clear();
        certificate.clear();
        type.clear();
        code.clear();
        timeCreated = now();
        persist();
        // The rows keep the time of the forgetting; in memory timeCreated is emptied too, so
        // validityText answers with an empty string.
        load(QString(), QString(), QString(), QString(), QString(), QString());
    }
    return false;
}

QString OtpInfo::codeText() const
{
    if (seed.isEmpty())
        return QString();
    const QString digits = TotpGenerator().generateTotp(seed);
    const QString lead = type == QLatin1String("HSM") ? QStringLiteral("1") : QStringLiteral("0");
    return lead + QLatin1Char(' ') + digits.left(3) + QLatin1Char(' ') + digits.mid(3);
}

QString OtpInfo::validityText() const
{
    if (timeCreated.isEmpty())
        return QString();
    const QDateTime created = QDateTime::fromString(timeCreated, QLatin1String(kTimeFormat));
    if (!created.isValid())
        return QString();
    // Created at 23:50:00 with "900", this shows 00:05 of the next day.
    return created.addSecs(lifetime.toInt()).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QVariantMap OtpInfo::certificateSummary(const QVector<QVariantMap> &catalogue) const
{
    for (const QVariantMap &record : catalogue) {
        const QString text = record.value(QStringLiteral("certificate")).toString();
        // The certificate field holds the Base64 form of the catalogued text, so each record is
        // encoded before comparing; the first match wins.
        if (QString::fromLatin1(text.toUtf8().toBase64()) == certificate) {
            QVariantMap summary = record;
            summary.remove(QStringLiteral("certificate"));
            return summary;
        }
    }
    // One entry under an empty key: callers cannot detect a miss with isEmpty().
    return QVariantMap{{QString(), QVariant()}};
}
