/*
 * Holds the rows of a certificate list and reports their changes to the attached views. Loads take
 * one of two paths: loadAll compares the table with the present rows and changes just the
 * differences, so a view can keep its position, while the other loads append and, apart from
 * loadValidByIdentifier, clear first. Removals are split too: some drop rows from the list alone,
 * others delete the certificate as well. Rows change through removeRows and insertItem, or in
 * place in set and syncRows.
 */
#include "models/certificadomodel.h"

#include "core/config.h"
#include "core/logging.h"
#include "dao/certificatedao.h"
#include "dao/socertificatedao.h"

#include <QDebug>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

// Identifies a certificate across reloads. The type is part of the key because one serial may be
// listed under two types; a certificate whose type changes counts as one row gone and another
// added.
QString rowKey(const CertificadoItem &item)
{
    return item.type + QLatin1Char('|') + item.serial;
}

// The cloud certificate's copy in the user's store goes with it.
void removeStoreCopy(const CertificateDAO &record)
{
    if (record.type == QLatin1String("HSM"))
        removeStoreCertificate(record.certificate);
}

} // namespace

// The timer is created stopped; startTimer or the first loadAll sets it going.
CertificadoModel::CertificadoModel(QObject *parent) : QAbstractListModel(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &CertificadoModel::tokenVerificationSlot);
}

CertificadoModel::~CertificadoModel() = default;

int CertificadoModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for the children of a row, and a flat list has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CertificadoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return QVariant();
    const CertificadoItem &item = *m_rows[size_t(index.row())];
    switch (role) {
    case NameRole:
        return item.name;
    case IdentifierRole:
        return item.identifier;
    case IssuerRole:
        return item.issuer;
    case TypeRole:
        return item.type;
    case SerialRole:
        return item.serial;
    case ValidityRole:
        return item.validity;
    case ValidRole:
        return item.valid;
    case PscRole:
        return item.psc;
    case CertificateConnection:
        return item.connection;
    case StatusDescriptionRole:
        return item.statusDescription;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CertificadoModel::roleNames() const
{
    // QML delegates read the fields by these names, so renaming one breaks the screens that use
    // it. The map from get has the same names except psc and connection.
    static const QHash<int, QByteArray> names{{NameRole, "name"},
                                              {IdentifierRole, "identifier"},
                                              {IssuerRole, "issuer"},
                                              {TypeRole, "type"},
                                              {SerialRole, "serial"},
                                              {ValidityRole, "validity"},
                                              {ValidRole, "valid"},
                                              {PscRole, "psc"},
                                              {CertificateConnection, "connection"},
                                              {StatusDescriptionRole, "statusDescription"}};
    return names;
}

QVariantMap CertificadoModel::get(int row) const
{
    // A row out of range yields the fields of an empty item, with valid false, so the caller still
    // finds the usual keys.
    const CertificadoItem empty;
    const CertificadoItem &item = row >= 0 && row < int(m_rows.size()) ? *m_rows[size_t(row)] : empty;
    return {{QStringLiteral("name"), item.name},     {QStringLiteral("identifier"), item.identifier},
            {QStringLiteral("issuer"), item.issuer}, {QStringLiteral("type"), item.type},
            {QStringLiteral("serial"), item.serial}, {QStringLiteral("validity"), item.validity},
            {QStringLiteral("valid"), item.valid},   {QStringLiteral("statusDescription"), item.statusDescription}};
}

// Adds a row to the list alone: nothing is written to the table, so the next loadAll drops it
// unless the table lists the same type and serial. Its psc, connection and status text keep their
// defaults.
void CertificadoModel::append(const QString &serial, const QString &name, const QString &identifier,
                              const QString &type, const QString &issuer, const QString &validity, bool valid)
{
    insertItem(int(m_rows.size()),
               std::make_unique<CertificadoItem>(serial, name, identifier, type, issuer, validity, valid));
}

void CertificadoModel::set(int row, const QString &serial, const QString &name, const QString &identifier,
                           const QString &type, const QString &issuer, const QString &validity, bool valid)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    auto item = std::make_unique<CertificadoItem>(serial, name, identifier, type, issuer, validity, valid);
    QVector<int> roles{IdentifierRole, NameRole, IssuerRole, TypeRole, SerialRole, ValidityRole, ValidRole};
    // The fields that set resets are reported too, when they held something.
    const CertificadoItem &before = *m_rows[size_t(row)];
    if (before.psc != item->psc)
        roles << PscRole;
    if (before.connection != item->connection)
        roles << CertificateConnection;
    if (before.statusDescription != item->statusDescription)
        roles << StatusDescriptionRole;
    // This destroys the old item that before refers to, so the comparisons must come first.
    m_rows[size_t(row)] = std::move(item);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, roles);
}

void CertificadoModel::remove(int row)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    // The serial is copied because the row is gone by the end. The record is looked up before the
    // table row is deleted, since the store copy is removed by the certificate that record holds.
    const QString serial = m_rows[size_t(row)]->serial;
    if (isCspComponentInstalled())
        removeStoreCopy(CertificateDAO::findBySerial(serial));
    // The table first: its failure popup must not open inside a removal.
    CertificateDAO::remove(serial);
    removeRows(row, row);
}

void CertificadoModel::removeConnectionCertificate()
{
    if (isCspComponentInstalled()) {
        // Fetched before the clear below, while the table still marks it as connected.
        const CertificateDAO connected = CertificateDAO::getConnectionCertificate();
        if (connected.type == QLatin1String("HSM")) {
            qInfo() << "Removendo certificado conectado da windows store";
            removeStoreCopy(connected);
        }
    }
    emit layoutAboutToBeChanged();
    CertificateDAO::clearConnectionCertificate();
    emit layoutChanged();
}

// Empties the list and leaves the table alone, unlike deleteAll. An empty list is skipped because
// its range would be 0 to -1, which Qt does not accept.
void CertificadoModel::removeAll()
{
    if (!m_rows.empty())
        removeRows(0, int(m_rows.size()) - 1);
}

void CertificadoModel::deleteAll()
{
    // Each pass removes row 0 and the next certificate moves up to it, so the index stays 0 until
    // none is left.
    while (!m_rows.empty())
        remove(0);
}

void CertificadoModel::startTimer()
{
    m_timer->start(reloadIntervalMs);
}

void CertificadoModel::stopTimer()
{
    m_timer->stop();
}

bool CertificadoModel::timerActive() const
{
    return m_timer->isActive();
}

int CertificadoModel::onClicked(int row, bool isChosen)
{
    qDebug() << "row: " << row << " isChoose: " << isChosen;
    return 0;
}

bool CertificadoModel::connectionCertificateExists() const
{
    // True when nothing is connected: the tray menu reads it that way.
    return CertificateDAO::getConnectionCertificate().certificate.isEmpty();
}

void CertificadoModel::loadAll()
{
    qInfo() << "Loading certificates from database";
    QVector<CertificateDAO> records = CertificateDAO::findAll();
    // Certificates without a status text come first. The partition is stable, so both groups keep
    // the order of findAll.
    std::stable_partition(records.begin(), records.end(),
                          [](const CertificateDAO &record) { return record.statusDescription.isEmpty(); });
    // Collected in a pass of its own, since an A3 record may come before the A1 record with the
    // same serial.
    QSet<QString> a1Serials;
    for (const CertificateDAO &record : records) {
        if (record.type == QLatin1String("A1"))
            a1Serials.insert(record.serial);
    }
    std::vector<std::unique_ptr<CertificadoItem>> items;
    for (const CertificateDAO &record : records) {
        // A token certificate that is also listed as A1 is shown once.
        if (record.type == QLatin1String("A3") && a1Serials.contains(record.serial))
            continue;
        items.push_back(std::make_unique<CertificadoItem>(record));
    }
    syncRows(std::move(items));
    // This starts the timer even if it was stopped, so a caller that wants a fixed list calls
    // stopTimer after loadAll.
    m_timer->start(reloadIntervalMs);
}

// Rebuilds the list without A3 certificates. The timer is left as it is: if it runs, its next tick
// brings the full list back.
void CertificadoModel::loadA1AndHSM()
{
    qInfo() << "Loading certificates A1 and HSM from database";
    removeAll();
    for (const CertificateDAO &record : CertificateDAO::findAll()) {
        if (record.type != QLatin1String("A3"))
            appendCertificate(record);
    }
}

void CertificadoModel::appendCertificate(const CertificateDAO &record)
{
    insertItem(int(m_rows.size()), std::make_unique<CertificadoItem>(record));
}

void CertificadoModel::appendCertificates(const QVector<CertificateDAO> &records)
{
    for (const CertificateDAO &record : records)
        appendCertificate(record);
}

void CertificadoModel::loadValid()
{
    removeAll();
    appendCertificates(CertificateDAO::findValid());
}

// Adds to the rows already present, so calls for several identifiers build one list, and a
// repeated call lists its certificates twice.
void CertificadoModel::loadValidByIdentifier(const QString &identifier)
{
    appendCertificates(CertificateDAO::findValidByIdentifier(identifier));
}

QString CertificadoModel::firstSerial() const
{
    return m_rows.empty() ? QString() : m_rows.front()->serial;
}

// Goes by serial alone: if two rows share it, the first is taken. It ends in remove, so the
// certificate leaves the table too; an unknown serial does nothing.
void CertificadoModel::removeBySerial(const QString &serial)
{
    const auto found =
        std::find_if(m_rows.begin(), m_rows.end(),
                     [&serial](const std::unique_ptr<CertificadoItem> &row) { return row->serial == serial; });
    if (found != m_rows.end())
        remove(int(found - m_rows.begin()));
}

// A running timer brings the row back at its next reload if the table still lists it.
void CertificadoModel::takeItem(int row)
{
    if (row >= 0 && row < int(m_rows.size()))
        removeRows(row, row);
}

void CertificadoModel::tokenVerificationSlot()
{
    // The reload reports its own row changes; views need nothing else.
    loadAll();
}

// Both ends are included, while erase wants the position past the last: for rows 2 to 4 it gets 2
// and 5. Callers ensure that first is not above last and both are in range. The vector may change
// only between the begin and end calls, or views hold indexes that no longer match.
void CertificadoModel::removeRows(int first, int last)
{
    beginRemoveRows(QModelIndex(), first, last);
    m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
    endRemoveRows();
}

void CertificadoModel::insertItem(int row, std::unique_ptr<CertificadoItem> item)
{
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(m_rows.begin() + row, std::move(item));
    endInsertRows();
}

// A field added to CertificadoItem must be compared here too: syncRows keeps the old row when the
// result is empty, so a change in that field alone would not reach the views.
QVector<int> CertificadoModel::changedRoles(const CertificadoItem &before, const CertificadoItem &after)
{
    QVector<int> roles;
    if (before.name != after.name)
        roles << NameRole;
    if (before.identifier != after.identifier)
        roles << IdentifierRole;
    if (before.issuer != after.issuer)
        roles << IssuerRole;
    if (before.type != after.type)
        roles << TypeRole;
    if (before.serial != after.serial)
        roles << SerialRole;
    if (before.validity != after.validity)
        roles << ValidityRole;
    if (before.valid != after.valid)
        roles << ValidRole;
    if (before.psc != after.psc)
        roles << PscRole;
    if (before.connection != after.connection)
        roles << CertificateConnection;
    if (before.statusDescription != after.statusDescription)
        roles << StatusDescriptionRole;
    return roles;
}

// For example, rows A, B, B, C and items B, D, A: the second B and C go in one removal, leaving A,
// B. Then B moves from 1 to 0, D is inserted at 1, and A is already in place at 2.
void CertificadoModel::syncRows(std::vector<std::unique_ptr<CertificadoItem>> items)
{
    // Rows whose certificate is no longer listed go first, each key as many
    // times as it is missing.
    QHash<QString, int> wanted;
    for (const auto &item : items)
        ++wanted[rowKey(*item)];
    std::vector<bool> keep(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        // A key that items lack starts at 0 here, so its row goes. Of duplicates, the topmost are
        // kept until the count is used up.
        int &left = wanted[rowKey(*m_rows[i])];
        keep[i] = left > 0;
        if (keep[i])
            --left;
    }
    // Runs from the end so that a removal leaves the lower rows in step with their entries in
    // keep.
    for (int last = int(m_rows.size()) - 1; last >= 0; --last) {
        if (keep[size_t(last)])
            continue;
        int first = last;
        while (first > 0 && !keep[size_t(first - 1)])
            --first;
        removeRows(first, last);
        last = first;
    }

    // Every remaining row is wanted somewhere: move, refresh or insert.
    for (int i = 0; i < int(items.size()); ++i) {
        const QString key = rowKey(*items[size_t(i)]);
        int at = -1;
        // Rows before i are settled, so the search starts at i and a repeated key finds its next
        // copy.
        for (int j = i; j < int(m_rows.size()); ++j) {
            if (rowKey(*m_rows[size_t(j)]) == key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            insertItem(i, std::move(items[size_t(i)]));
            continue;
        }
        if (at != i) {
            // The row moves towards the start, since at is greater than i here. That lets i serve
            // both as Qt's destination, counted before the move, and as the insert position after
            // the erase.
            beginMoveRows(QModelIndex(), at, at, QModelIndex(), i);
            std::unique_ptr<CertificadoItem> moved = std::move(m_rows[size_t(at)]);
            m_rows.erase(m_rows.begin() + at);
            m_rows.insert(m_rows.begin() + i, std::move(moved));
            endMoveRows();
        }
        // A row with no difference keeps its item and sends no signal, so reloading an unchanged
        // table leaves the views undisturbed.
        const QVector<int> roles = changedRoles(*m_rows[size_t(i)], *items[size_t(i)]);
        if (!roles.isEmpty()) {
            m_rows[size_t(i)] = std::move(items[size_t(i)]);
            const QModelIndex changed = index(i);
            emit dataChanged(changed, changed, roles);
        }
    }
    if (m_rows.size() > items.size())
        removeRows(int(items.size()), int(m_rows.size()) - 1);
}
