#pragma once

#include "dao/certificatedao.h"
#include "keys/unlockedkey.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <memory>

class CertificateManager;

// A browser connection has no certificate to answer a page's request with.
struct CertificateError
{
    QString message;
};

// Lists the certificates a browser connection may be authorised with, lets
// the user choose one and unlock it, and opens its key for the page's
// requests. One per session.
class SlotCertificateToken : public QObject
{
    Q_OBJECT
public:
    explicit SlotCertificateToken(QObject *parent = nullptr);
    ~SlotCertificateToken() override;

    // Who asks for the connection, for the certificate window and the
    // password and PIN prompts.
    void setRequester(const QString &text) { requester = text; }
    // Lists and offers the certificates. The window is shown whenever the
    // certificate would otherwise be used without anything typed or clicked
    // for this connection: a page never gets a signature without the user.
    void loadCertificates(bool refuseA1);

    // The certificate a page request names: the chosen one for an empty
    // alias, its own alias (in either letter case) or one that no listed
    // certificate has (a stale alias). Throws CertificateError for another
    // listed certificate's alias, so a page never reaches a certificate the
    // user did not choose, and while none is chosen.
    CertificateDAO findByAlias(const QString &alias) const;
    // The key of a certificate signed with here (database or token key), or
    // null when it cannot be opened. Throws P11Error from the token layer and
    // PasswordError for a stored key the kept password does not open.
    std::shared_ptr<UnlockedKey> openKey(const CertificateDAO &certificate);

    bool isUnlocked() const { return unlocked; }
    // Throws CertificateError while none is chosen and unlocked.
    CertificateDAO chosenCertificate() const;
    const QVector<CertificateDAO> &listed() const { return certificates; }

    // Lower-case hex SHA-256 of the certificate text.
    static QString alias(const CertificateDAO &certificate);

signals:
    void loaded();
    void noA1A3();
    void onlyA1();
    void cancel();

public slots:
    void selectCert(int selectedCert);
    void cancelSelection();

private slots:
    void receivePassword(QString pass);
    void canceled();
    void wrongPin();

private:
    void useSelectedCertificate();
    // The user's choice in the window, also for a certificate chosen by itself.
    void askChoice();
    // Its key would be used without a password or PIN typed for it.
    static bool unlocksWithoutPrompt(const CertificateDAO &certificate);
    void askTokenPin(const CertificateDAO &certificate);
    void dropManager();

    QVector<CertificateDAO> certificates;
    QString a1Password;
    QMap<QString, QString> pins;
    qint32 position = 0;
    qint32 a1Count = 0;
    bool unlocked = false;
    bool refuseA1 = false;
    // Offered position -> index in certificates, and the names offered.
    QVector<int> offered;
    QVector<QString> names;
    QString requester;
    QPointer<CertificateManager> manager;
};
