#pragma once

#include <QAbstractListModel>
#include <QMap>
#include <QString>
#include <QVariantMap>

class QQmlApplicationEngine;
class SlotSocket;

// Opens the browser connections and lists the live ones, by connection code.
// The sessions are listed, not owned: each lives until its websocket closes.
class ConexaoModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum ConexaoRole {
        CodeTokenRole = 0,
        CodeRole = 1,
        ResponseTypeRole = 2,
        ClientIdRole = Qt::UserRole,
        CodeChallengeRole,
        CodeChallengeMethodRole,
        RedirectUriRole,
        ScopeRole,
        StateRole,
        LifetimeRole,
        LoginHintRole,
        CompanyRole,
        ValidityRole
    };
    Q_ENUM(ConexaoRole)

    explicit ConexaoModel(QQmlApplicationEngine *engine);
    explicit ConexaoModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE void remove(int row);
    Q_INVOKABLE int onClicked(int row, bool isChosen);

    // Follows a session's connection, authorisation, token and end; the
    // sessions this model opens are followed from their creation.
    void followSession(SlotSocket *session);

public slots:
    void createSocket(QString signatureRequestUrl);
    // A session for the one-time-password page, with three minutes to live.
    SlotSocket *createSocketInternal(QString signatureRequestUrl);
    void removeSocket(QString code);

private slots:
    void insertSocket(SlotSocket *session);
    void openOnboarding();
    void changeCodeToken(QString code, QString accessToken);
    void refreshUi();

private:
    SlotSocket *sessionAt(int row) const;
    static bool startsSession(const QString &link);

    QMap<QString, SlotSocket *> sessions;
};
