#pragma once

#include <QAbstractListModel>
#include <QMap>
#include <QVariantMap>
#include <memory>
#include <vector>

class SignatureDAO;

// One row of the signature history.
struct HistoricoItem
{
    QString typeName;
    QString typeColor;
    QString company;
    QString comments;
    QString date;
};

// The signature history: the newest entries of the signature table, a new
// entry for every signed file the user saves, and erasing.
class HistoricoModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum DocumentType { PDF = 0, XML = 1, IMG = 2, OTHERS = 3, ZEP = 4 };
    Q_ENUM(DocumentType)

    enum HistoricoRole {
        TypeNameRole = Qt::DisplayRole,
        TypeColorRole = Qt::UserRole,
        CompanyRole,
        CommentsRole,
        DateRole
    };
    Q_ENUM(HistoricoRole)

    explicit HistoricoModel(QObject *parent = nullptr);
    ~HistoricoModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE void addNew(const QString &file_type, const QString &company, const QString &comments);
    Q_INVOKABLE void set(int row, HistoricoModel::DocumentType type, const QString &company, const QString &comments,
                         const QString &date);
    Q_INVOKABLE void remove(int row);
    Q_INVOKABLE void getHistoricoList();
    Q_INVOKABLE void eraseList();

    // A signer longer than 30 characters keeps the first and last names
    // whole and the others as initials; "da", "de" and "do" are dropped.
    static QString abbreviatedSigner(const QString &signer);
    static QString typeLabel(DocumentType type);

public slots:
    void signatureSave(QString company, QString signer);

private:
    void insertItem(const SignatureDAO &record);
    void removeRow(int row);
    static QString randomColor();

    QMap<QString, DocumentType> m_documentTypes;
    std::vector<std::unique_ptr<HistoricoItem>> m_rows;
};
