/*
 * Reads a colon-separated text file of card ATRs and library names, and answers which libraries
 * are listed for an ATR. Loading adds to the records already held, so a second load keeps the
 * first.
 */
#include "smartcard/scbinder.h"

#include "core/logging.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

SCBinder::SCBinder(QObject *parent) : QObject(parent) {}

KnownAtr SCBinder::parseLine(const QString &line)
{
    const QStringList fields = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    KnownAtr record;
    // "3b 9f:abc:x" gives ATR "3B 9F", library "abc" and kind 2; the third field only has to
    // exist. A shorter line gives an empty record, which is stored under the empty key.
    if (fields.size() < 3)
        return record;
    record.atr = fields.at(0).toUpper();
    record.atrAgain = record.atr;
    record.library = fields.at(1);
    record.kind = 2;
    return record;
}

void SCBinder::loadKnownAtrs()
{
    loadKnownAtrs(homeDir() + QStringLiteral("/knowns_atr"));
}

void SCBinder::loadKnownAtrs(const QString &path)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    qDebug() << "Open ATR?" << opened;
    // A file that cannot be opened simply adds no records.
    if (!opened)
        return;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const KnownAtr record = parseLine(in.readLine());
        m_records.emplace(record.atr, record);
    }
}

QStringList SCBinder::drivers(const QString &atr, int kind) const
{
    QStringList names;
    const auto range = m_records.equal_range(atr);
    for (auto it = range.first; it != range.second; ++it) {
        const KnownAtr &record = it->second;
        if (kind == 0 || record.kind == 0 || record.kind == kind)
            names.append(record.library);
    }
    return names;
}
