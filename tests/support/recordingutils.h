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
        QString kind;      // "password", "warning", "wrongPassword", "chooseCertAuth", "loading", "chooseCertType",
                           // "chooseHSM", "chooseCertToImport", "web", ...
        QString message;   // for "chooseCertAuth": who asks for the connection
        QString requester; // who asks, for "password" and "chooseCertAuth"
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
    // The newest open popup of the kind (of any kind for an empty one); a
    // popup with an empty kind when none is open.
    Popup newestOpen(const QString &kind) const;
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

    // The import-choice dialog's row: (index, serial) to the named slot.
    bool chooseCertToImport(int index, const QString &serial);
    // What the desktop choice windows call on the import flow they were
    // given: the type window's file (and connection) or cloud choice, the
    // provider window's provider (for a connection).
    bool chooseCertTypeFile(const QString &fileUrl);
    bool chooseCertTypeCloud();
    bool chooseHsm(const QString &psc);
    // The web window: the page's done(url), or closed by its title bar.
    bool webDone(const QString &url);
    bool closeWeb();

public slots:
    void openPasswordPopup(QObject *receiver, const char *slot, QString message, bool confirm, QString title,
                           bool biometryAvailable, QString requester = QString()) override;
    void showWarning(QString message, bool error, QString title, QObject *receiver = nullptr,
                     const char *confirmSlot = nullptr, const char *rejectSlot = nullptr,
                     bool visibleButtonReject = false, QString acceptText = QStringLiteral("Ok"),
                     QString rejectText = QStringLiteral("Cancelar")) override;
    void showWrongPassword(QString message, bool error, QString title, QObject *receiver, const char *confirmSlot,
                           const char *rejectSlot, const char *tryAgainSlot) override;
    void showChooseCertAuth(QVector<QString> namesCerts, QObject *receiverObj, QString requester = QString()) override;
    void showLoading(QString title, QString text) override;
    void setLoadingText(QString text) override;
    void closeLoadingDialog() override;
    void closePopupsOf(QObject *receiver) override;
    void showChooseCert(QObject *receiver, const char *slot, QString title, QObject *filteredModel) override;
    void showChooseCertType(QObject *importFlow) override;
    void showChooseHSM(QObject *importFlow) override;
    void showChooseCertToImport(QObject *receiver, const char *slot) override;
    void webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                          bool onboarding) override;
    void saveFile(QByteArray content, QString originalDocumentName, QString alias) override;
    void savePDF(QByteArray content, QString originalDocumentName, QString alias) override;

private:
    Popup *newest(const QString &kind);
    // Closes the newest open popup of the kind and calls the slot it names
    // in member, with text.
    bool answerSlot(const QString &kind, QByteArray Popup::*member, const QString &text = QString());
    // Closes the newest open popup of the kind and answers its receiver.
    QPointer<QObject> answer(const QString &kind);
    Popup &record(const QString &kind, QObject *receiver = nullptr, const char *slot = nullptr);
    static QByteArray text(const char *slot) { return QByteArray(slot ? slot : ""); }

    QList<Popup> m_popups;
};

// The popup bridge of a whole test program: made and installed on first
// use (main calls it before the test object exists), kept until the end.
RecordingUtils &popups();
