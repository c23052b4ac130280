#pragma once

#include "core/utils.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

// A popup bridge for tests of the lower layers, in the manner of a mock user
// interface: it shows no window, records every popup asked for and lets the
// test answer the open ones as a user would, through the named slots.
// Installed for its lifetime.
class RecordingUtils : public Utils
{
    Q_OBJECT
public:
    struct Popup
    {
        QString kind; // "password", "warning", "wrongPassword", "chooseCertAuth", "loading", ...
        QString message;
        QString title;
        bool confirm = false;
        bool error = false;
        QPointer<QObject> receiver;
        QByteArray slot;
        QByteArray confirmSlot;
        QByteArray rejectSlot;
        QByteArray tryAgainSlot;
        QVector<QString> names;
        QByteArray content; // a saved file's bytes
        bool open = true;
    };

    RecordingUtils();
    ~RecordingUtils() override;

    const QList<Popup> &popups() const { return m_popups; }
    // The open popups of a kind (all kinds for an empty one), oldest first.
    QList<Popup> open(const QString &kind = QString()) const;
    // Takes the warnings shown so far off the record.
    QList<Popup> takeWarnings();
    void clear() { m_popups.clear(); }

    // Answers to the newest open popup of the kind; false when there is none.
    bool typePassword(const QString &text);
    // The cancel button or the title bar: closeConnection() where the
    // receiver has it, else "rejectedButton" to its slot.
    bool cancelPassword();
    bool confirm(const QString &kind = QStringLiteral("warning"));
    bool reject(const QString &kind = QStringLiteral("warning"));
    bool tryAgain();
    bool chooseCertAuth(int index);
    bool cancelCertAuth();
    // The certificate-choice window's answer: the serial to its named slot.
    bool chooseCert(const QString &serial);

public slots:
    void openPasswordPopup(QObject *receiver, const char *slot, QString message, bool confirm, QString title,
                           bool biometryAvailable) override;
    void showWarning(QString message, bool error, QString title, QObject *receiver = nullptr,
                     const char *confirmSlot = nullptr, const char *rejectSlot = nullptr,
                     bool visibleButtonReject = false, QString acceptText = QStringLiteral("Ok"),
                     QString rejectText = QStringLiteral("Cancelar")) override;
    void showWrongPassword(QString message, bool error, QString title, QObject *receiver, const char *confirmSlot,
                           const char *rejectSlot, const char *tryAgainSlot) override;
    void showChooseCertAuth(QVector<QString> namesCerts, QObject *receiverObj) override;
    void showLoading(QString title, QString text) override;
    void setLoadingText(QString text) override;
    void closeLoadingDialog() override;
    void closePopupsOf(QObject *receiver) override;
    void showChooseCert(QObject *receiver, const char *slot, QString title, QObject *filteredModel) override;
    void webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                          bool onboarding) override;
    void saveFile(QByteArray content, QString originalDocumentName, QString alias) override;
    void savePDF(QByteArray content, QString originalDocumentName, QString alias) override;

private:
    Popup *newest(const QString &kind);
    static QByteArray text(const char *slot) { return QByteArray(slot ? slot : ""); }

    QList<Popup> m_popups;
};
