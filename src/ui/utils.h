/*
 * Declares the interface through which the rest of the program opens windows, split into
 * ready-made methods and pure virtual ones that a derived class must supply. Callers take the
 * shared object from instance() and pass a receiver with slot names in the form the SLOT macro
 * produces, since the names end up in string-based connects. The two password requests meet in
 * openPasswordPopup, and the expiry warnings run from m_expiringWarnings through
 * showExpiringWarning and back by way of expiringWarningClosed.
 */
#pragma once

#include "ui/certificadomodel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

class QQmlApplicationEngine;

// The popup bridge: every non-QML component reaches the user through it,
// handing its texts plus a receiver and the names of the slots to call back.
// Calls return at once; answers arrive only through those slots.
class Utils : public QObject
{
    Q_OBJECT
public:
    // The process-wide DesktopUtils.
    static Utils *instance();
    // Hands the engine to the shared object, which it creates if this is the first use.
    static void setEngine(QQmlApplicationEngine *engine);

    // Null until attachEngine has run. The pointer is only borrowed, so the engine must outlive
    // its use here.
    QQmlApplicationEngine *engine() const { return m_engine; }
    void attachEngine(QQmlApplicationEngine *engine) { m_engine = engine; }

    Q_INVOKABLE QString getComponentsVersion();
    Q_INVOKABLE QString getPkcsVersion();
    Q_INVOKABLE QString getCSPVersion();
    Q_INVOKABLE bool checkMasterPassword(const QString &password);

    // Certificates still to be warned about, shown one window at a time.
    CertificadoModel &expiringWarningQueue() { return m_expiringWarnings; }
    // Takes one entry off the queue and shows it; the rest wait for expiringWarningClosed.
    void showNextExpiringWarning();
    void showChooseCertToImport(QObject *receiver, const char *slot);
    void pushView(const QString &page);

public slots:
    virtual void askNewPassword(QObject *receiver, const char *slot, QString message, bool biometryAvailable,
                                QString title);
    virtual void askPassword(QObject *receiver, const char *slot, QString message, QString title);
    // confirm tells the two requests apart: askNewPassword passes true, askPassword passes false
    // and also rules out biometry.
    virtual void openPasswordPopup(QObject *receiver, const char *slot, QString message, bool confirm,
                                   QString title, bool biometryAvailable) = 0;
    // Default arguments follow the static type of the call, so a call through Utils uses these
    // even where an override declares others. Updater::updateNow passes a null receiver and null
    // slots for a plain notice that needs no answer.
    virtual void showWarning(QString message, bool error, QString title, QObject *receiver = nullptr,
                             const char *confirmSlot = nullptr, const char *rejectSlot = nullptr,
                             bool visibleButtonReject = false, QString acceptText = QStringLiteral("Ok"),
                             QString rejectText = QStringLiteral("Cancelar")) = 0;
    virtual void showWrongPassword(QString message, bool error, QString title, QObject *receiver,
                                   const char *confirmSlot, const char *rejectSlot, const char *tryAgainSlot) = 0;
    virtual void showChooseCertAuth(QVector<QString> namesCerts, QObject *receiverObj) = 0;
    virtual void showLoading(QString title, QString text) = 0;
    virtual void setLoadingText(QString text) = 0;
    virtual void closeLoadingDialog() = 0;
    virtual void hideMainWindow();
    virtual void showChooseCertType(QObject *importFlow) = 0;
    virtual void showChooseHSM(QObject *importFlow) = 0;
    virtual void showChooseCert(QObject *receiver, const char *slot, QString title, QObject *filteredModel) = 0;
    // Clears the stored password check and deletes the listed certificates; it does not ask for
    // confirmation itself.
    virtual void resetMasterPassword();
    virtual void saveFile(QByteArray content, QString originalDocumentName, QString alias) = 0;
    virtual void savePDF(QByteArray content, QString originalDocumentName, QString alias) = 0;
    virtual void webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                                  bool onboarding) = 0;
    virtual void closingLoadingDialog();
    virtual void closingWebView() = 0;
    virtual void doneWebView() = 0;
    virtual void hidingMainWindow();
    virtual void writeFile(QUrl fileUrl, QString sufix) = 0;
    virtual void writePDF(QUrl fileUrl, QString sufix) = 0;
    virtual void deleteWarningDialog() = 0;
    virtual void deleteWrongPasswordDialog(QObject *dialog);
    virtual void deletePasswordDialog() = 0;
    virtual void deleteCertificadosDialog() = 0;
    virtual void deleteExpiringWarningDialog() = 0;
    // The serial identifies the certificate when the answer comes back to expiringWarningClosed.
    virtual void showExpiringWarning(QString message, QString serial) = 0;

    void expiringWarningClosed(QString serial, bool warnExpiring);

signals:
    void rejected();

protected:
    // Protected because the class is built only as the base of a derived bridge.
    explicit Utils(QObject *parent = nullptr);

private:
    QQmlApplicationEngine *m_engine = nullptr;
    // Served from index 0, so warnings appear in the order the model holds them.
    CertificadoModel m_expiringWarnings;
};
