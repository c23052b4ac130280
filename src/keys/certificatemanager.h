#pragma once

#include "dao/certificatedao.h"
#include "keys/unlockedkey.h"

#include <QObject>
#include <QString>
#include <memory>

// Unlocks the private key of one chosen certificate, asking the user through
// the popup bridge. After authenticate(), every answer of a prompt ends in
// exactly one of certificatePassword, wrongPassword or cancel, or in another
// prompt of the manager whose answer does.
class CertificateManager : public QObject
{
    Q_OBJECT
public:
    CertificateManager(const CertificateDAO &certificate, const QString &title, QObject *parent = nullptr);

    virtual void authenticate() = 0;
    // The key, unlocked with password without a prompt, or null; the handle
    // keeps what the key needs (the token's login) for as long as it is held.
    virtual std::shared_ptr<UnlockedKey> getPrivateKey(QString password) = 0;

    const CertificateDAO &certificate() const { return m_certificate; }
    const QString &title() const { return m_title; }
    // Who asks for the key, told in the prompt, so that a typed password
    // or PIN consents to that requester only; empty: the user's own work.
    void setRequester(const QString &text) { m_requester = text; }
    const QString &requester() const { return m_requester; }

public slots:
    virtual void loadPassword(QString password) = 0;

signals:
    void certificatePassword(QString pass);
    void wrongPassword();
    void cancel();

protected:
    static bool isRejection(const QString &answer) { return answer == QLatin1String("rejectedButton"); }

    CertificateDAO m_certificate;
    QString m_title;
    QString m_requester;
};
