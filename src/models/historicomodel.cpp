/*
 * Keeps the signature history as rows in memory beside the records that SignatureDAO stores. A new
 * entry goes through addNew, which writes the record and then passes it to insertItem;
 * getHistoricoList feeds the stored records through the same insertItem, so label, colour and
 * length limit are settled in one place. Rows leave through removeRow, which tells the views. set
 * and remove change only the rows in memory, while addNew and eraseList also act on the stored
 * records.
 */
#include "models/historicomodel.h"

#include "core/config.h"
#include "dao/signaturedao.h"

#include <QRandomGenerator>

HistoricoModel::HistoricoModel(QObject *parent) : QAbstractListModel(parent)
{
    // The map has to be filled before getHistoricoList runs: insertItem looks each record's type
    // up in it, and with an empty map every row would be labelled OTHERS.
    m_documentTypes.insert(QStringLiteral("PDF"), PDF);
    m_documentTypes.insert(QStringLiteral("XML"), XML);
    m_documentTypes.insert(QStringLiteral("IMG"), IMG);
    m_documentTypes.insert(QStringLiteral("OTHERS"), OTHERS);
    m_documentTypes.insert(QStringLiteral("ZEP"), ZEP);
    getHistoricoList();
}

HistoricoModel::~HistoricoModel() = default;

int HistoricoModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoricoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return QVariant();
    const HistoricoItem &item = *m_rows[size_t(index.row())];
    switch (role) {
    case TypeNameRole:
        return item.typeName;
    case TypeColorRole:
        return item.typeColor;
    case CompanyRole:
        return item.company;
    case CommentsRole:
        return item.comments;
    case DateRole:
        return item.date;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> HistoricoModel::roleNames() const
{
    static const QHash<int, QByteArray> names{{TypeNameRole, "type_name"},
                                              {TypeColorRole, "type_color"},
                                              {CompanyRole, "company"},
                                              {CommentsRole, "comments"},
                                              {DateRole, "date"}};
    return names;
}

QVariantMap HistoricoModel::get(int row) const
{
    // A row out of range yields the same five keys with empty strings, so the caller gets a map of
    // the same shape either way.
    const HistoricoItem empty;
    const HistoricoItem &item = row >= 0 && row < int(m_rows.size()) ? *m_rows[size_t(row)] : empty;
    return {{QStringLiteral("type_name"), item.typeName},
            {QStringLiteral("type_color"), item.typeColor},
            {QStringLiteral("company"), item.company},
            {QStringLiteral("comments"), item.comments},
            {QStringLiteral("date"), item.date}};
}

void HistoricoModel::addNew(const QString &file_type, const QString &company, const QString &comments)
{
    // The lookup is case-sensitive: "PDF" is stored as it is, "pdf" as OTHERS.
    const QString type = m_documentTypes.contains(file_type) ? file_type : QStringLiteral("OTHERS");
    const SignatureDAO record(company, type, comments);
    // A failed write is only logged; the entry is shown all the same.
    SignatureDAO::insert(record);
    insertItem(record);
}

void HistoricoModel::set(int row, HistoricoModel::DocumentType type, const QString &company, const QString &comments,
                         const QString &date)
{
    if (row < 0 || row >= int(m_rows.size()))
        return;
    HistoricoItem &item = *m_rows[size_t(row)];
    // The whole item is replaced, so the row also draws a new colour, and date is shown exactly as
    // given. The stored record is not updated.
    item = HistoricoItem{typeLabel(type), randomColor(), company, comments, date};
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {TypeNameRole, TypeColorRole, CompanyRole, CommentsRole, DateRole});
}

void HistoricoModel::remove(int row)
{
    if (row >= 0 && row < int(m_rows.size()))
        removeRow(row);
}

void HistoricoModel::getHistoricoList()
{
    while (!m_rows.empty())
        removeRow(int(m_rows.size()) - 1);
    const QVector<SignatureDAO> latest = SignatureDAO::findLatest(Config::instance()->historicoValue());
    // insertItem puts each record at row 0, so the records are walked backwards to keep the order
    // of the query: for A, B, C the inserts are C, B, A, and A ends up at row 0.
    for (auto record = latest.crbegin(); record != latest.crend(); ++record)
        insertItem(*record);
}

void HistoricoModel::eraseList()
{
    while (!m_rows.empty())
        removeRow(int(m_rows.size()) - 1);
    SignatureDAO::removeAll();
}

void HistoricoModel::signatureSave(QString company, QString signer)
{
    addNew(QStringLiteral("ZEP"), company, QStringLiteral("Assinado por: ") + abbreviatedSigner(signer));
}

// "Primeiro Segundo de Terceiro Quarto" has 35 characters and becomes "Primeiro S. T. Quarto". A
// long text without a space has nothing to abbreviate and comes back whole, even above 30
// characters.
QString HistoricoModel::abbreviatedSigner(const QString &signer)
{
    if (signer.size() <= 30)
        return signer;
    const QStringList parts = signer.split(QLatin1Char(' '));
    if (parts.size() < 2)
        return signer;
    QString abbreviated = parts.first() + QLatin1Char(' ');
    for (int i = 1; i < parts.size() - 1; ++i) {
        const QString &part = parts.at(i);
        // Repeated spaces give empty parts, which must be skipped before at(0) reads a first
        // letter.
        if (part.isEmpty() || part == QLatin1String("da") || part == QLatin1String("de") || part == QLatin1String("do"))
            continue;
        abbreviated += part.at(0) + QStringLiteral(". ");
    }
    return abbreviated + parts.last();
}

QString HistoricoModel::typeLabel(DocumentType type)
{
    switch (type) {
    case PDF:
        return QStringLiteral("PDF");
    case XML:
        return QStringLiteral("XML");
    case IMG:
        return QStringLiteral("IMG");
    case ZEP:
        // Only the label differs: the stored type stays "ZEP", the key that m_documentTypes knows
        // when the record is read back.
        return QStringLiteral("AL");
    default:
        return QStringLiteral("OTHERS");
    }
}

void HistoricoModel::insertItem(const SignatureDAO &record)
{
    const DocumentType type = m_documentTypes.value(record.file_type, OTHERS);
    auto item =
        std::make_unique<HistoricoItem>(HistoricoItem{typeLabel(type), randomColor(), record.company, record.details,
                                                      record.sign_date.toString(QStringLiteral("dd/MM/yy"))});
    beginInsertRows(QModelIndex(), 0, 0);
    m_rows.insert(m_rows.begin(), std::move(item));
    endInsertRows();
    // The limit is applied after endInsertRows, because one row change must be finished before the
    // next begins. With a limit of 10 and ten rows, the insert makes eleven and the last, row 10,
    // goes. Only one row is dropped per insert, so a limit lowered meanwhile takes full effect at
    // the next getHistoricoList.
    if (int(m_rows.size()) > Config::instance()->historicoValue())
        removeRow(int(m_rows.size()) - 1);
}

// Hides the base class's removeRow, so calls within this class reach this one. The row must exist:
// the callers check it, and nothing here does.
void HistoricoModel::removeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
}

QString HistoricoModel::randomColor()
{
    static const char *const colors[] = {"#4dd0e1", "#f6bf26", "#9e9e9e", "#a1887f", "#e06055", "#9ccc65"};
    // bounded(6) gives 0 to 5, so the number must change together with the length of colors.
    return QString::fromLatin1(colors[QRandomGenerator::global()->bounded(6)]);
}
