#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>
#include <functional>

class QQmlApplicationEngine;

// Calls a slot named as SLOT() writes it ("1name(args)"); a first QString
// argument gets text, a second bool one false. Popup answers reach their
// callers through it.
void invokeSlotText(QObject *receiver, const char *slotText, const QString &text = QString());

// The popup bridge: every non-QML component reaches the user through it,
// handing its texts plus a receiver and the names of the slots to call back.
// Calls return at once; answers arrive only through those slots.
//
// This is the interface; the desktop windows are DesktopUtils (src/ui), which
// main installs before the first step that can show a popup. Until then, and
// in tests of the lower layers, every popup call is logged and does nothing,
// so no callback ever comes.
class Utils : public QObject
{
    Q_OBJECT
public:
    // The installed implementation, else the stand-in that only logs.
    static Utils *instance();
    // The implementation every later instance() answers; null goes back to
    // the stand-in. It is not owned.
    static void install(Utils *implementation);
    // Attaches the main window's engine to the installed implementation.
    static void setEngine(QQmlApplicationEngine *engine);

    // What resetMasterPassword does with the catalogued certificates: main
    // has the certificate list model delete them. Until then nothing is
    // deleted.
    static void setCertificateEraser(std::function<void()> eraser);

    virtual void attachEngine(QQmlApplicationEngine *engine);

    Q_INVOKABLE QString getComponentsVersion();
    Q_INVOKABLE QString getPkcsVersion();
    Q_INVOKABLE QString getCSPVersion();
    Q_INVOKABLE bool checkMasterPassword(const QString &password);

    // Certificates still to be warned about are shown one window at a time.
    virtual void showNextExpiringWarning();
    virtual void showChooseCertToImport(QObject *receiver, const char *slot);
    virtual void pushView(const QString &page);

public slots:
    virtual void askNewPassword(QObject *receiver, const char *slot, QString message, bool biometryAvailable,
                                QString title);
    // requester: who asks for the key (a browser connection's requester),
    // shown in the prompt; empty for the user's own work.
    virtual void askPassword(QObject *receiver, const char *slot, QString message, QString title,
                             QString requester = QString());
    virtual void openPasswordPopup(QObject *receiver, const char *slot, QString message, bool confirm, QString title,
                                   bool biometryAvailable, QString requester = QString());
    virtual void showWarning(QString message, bool error, QString title, QObject *receiver = nullptr,
                             const char *confirmSlot = nullptr, const char *rejectSlot = nullptr,
                             bool visibleButtonReject = false, QString acceptText = QStringLiteral("Ok"),
                             QString rejectText = QStringLiteral("Cancelar"));
    virtual void showWrongPassword(QString message, bool error, QString title, QObject *receiver,
                                   const char *confirmSlot, const char *rejectSlot, const char *tryAgainSlot);
    // requester: who asks for the connection (company, page, gateway), shown
    // beside the choice so that the user knows what the certificate is for.
    virtual void showChooseCertAuth(QVector<QString> namesCerts, QObject *receiverObj, QString requester = QString());
    virtual void showLoading(QString title, QString text);
    virtual void setLoadingText(QString text);
    virtual void closeLoadingDialog();
    virtual void hideMainWindow();
    virtual void showChooseCertType(QObject *importFlow);
    virtual void showChooseHSM(QObject *importFlow);
    virtual void showChooseCert(QObject *receiver, const char *slot, QString title, QObject *filteredModel);
    virtual void resetMasterPassword();
    virtual void saveFile(QByteArray content, QString originalDocumentName, QString alias);
    virtual void savePDF(QByteArray content, QString originalDocumentName, QString alias);
    virtual void webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                                  bool onboarding);
    virtual void closingLoadingDialog();
    virtual void closingWebView();
    virtual void doneWebView();
    virtual void hidingMainWindow();
    virtual void writeFile(QUrl fileUrl, QString sufix);
    virtual void writePDF(QUrl fileUrl, QString sufix);
    virtual void deleteWarningDialog();
    virtual void deleteWrongPasswordDialog(QObject *dialog);
    virtual void deletePasswordDialog();
    virtual void deleteCertificadosDialog();
    virtual void deleteExpiringWarningDialog();
    virtual void showExpiringWarning(QString message, QString serial);
    // Closes, without calling anyone back, every open popup that answers
    // receiver: a caller that gave up its work leaves no question behind.
    virtual void closePopupsOf(QObject *receiver);

    virtual void expiringWarningClosed(QString serial, bool warnExpiring);

signals:
    void rejected();

protected:
    explicit Utils(QObject *parent = nullptr);

private:
    // The stand-in's answer to a popup it cannot show.
    void notShown(const char *operation, const QString &text = QString()) const;
};
