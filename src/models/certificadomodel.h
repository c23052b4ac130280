#pragma once

#include "models/certificadoitem.h"

#include <QAbstractListModel>
#include <QVariantMap>
#include <QVector>
#include <memory>
#include <vector>

class CertificateDAO;
class QTimer;

// A list of catalogued certificates for the QML screens and the flows. While
// its timer runs it reloads the catalogue every three seconds; its removals
// also clean the certificate table and, for cloud certificates, the user's
// store.
class CertificadoModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum CertificadoRole {
        NameRole = Qt::DisplayRole,
        IdentifierRole = Qt::UserRole,
        IssuerRole,
        TypeRole,
        SerialRole,
        ValidityRole,
        ValidRole,
        PscRole,
        CertificateConnection,
        StatusDescriptionRole
    };
    Q_ENUM(CertificadoRole)

    static constexpr int reloadIntervalMs = 3000;

    explicit CertificadoModel(QObject *parent = nullptr);
    ~CertificadoModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE void append(const QString &serial, const QString &name, const QString &identifier, const QString &type,
                            const QString &issuer, const QString &validity, bool valid);
    Q_INVOKABLE void set(int row, const QString &serial, const QString &name, const QString &identifier,
                         const QString &type, const QString &issuer, const QString &validity, bool valid);
    Q_INVOKABLE void remove(int row);
    Q_INVOKABLE void removeConnectionCertificate();
    Q_INVOKABLE void removeAll();
    Q_INVOKABLE void deleteAll();
    Q_INVOKABLE void startTimer();
    Q_INVOKABLE void stopTimer();
    Q_INVOKABLE int onClicked(int row, bool isChosen);
    Q_INVOKABLE bool connectionCertificateExists() const;
    Q_INVOKABLE void loadAll();
    Q_INVOKABLE void loadA1AndHSM();

    void appendCertificate(const CertificateDAO &record);
    void appendCertificates(const QVector<CertificateDAO> &records);
    void loadValid();
    void loadValidByIdentifier(const QString &identifier);
    QString firstSerial() const;
    int count() const { return int(m_rows.size()); }
    // The screens remove the certificate the user clicked by its serial: the
    // reload may have moved it to another row meanwhile.
    Q_INVOKABLE void removeBySerial(const QString &serial);
    // Drops the row from the list only; the database is not touched.
    void takeItem(int row);

    bool timerActive() const;

public slots:
    void tokenVerificationSlot();

private:
    // Brings the rows to items in place: rows that went away are removed,
    // new ones inserted and changed ones reported with dataChanged.
    void syncRows(std::vector<std::unique_ptr<CertificadoItem>> items);
    void removeRows(int first, int last);
    void insertItem(int row, std::unique_ptr<CertificadoItem> item);
    static QVector<int> changedRoles(const CertificadoItem &before, const CertificadoItem &after);

    std::vector<std::unique_ptr<CertificadoItem>> m_rows;
    QTimer *m_timer = nullptr;
};
