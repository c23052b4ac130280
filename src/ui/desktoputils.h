#pragma once

#include "core/utils.h"
#include "models/certificadomodel.h"
#include "ui/quickview.h"

#include <QPointer>

class QWindow;

// The desktop popup bridge: each popup is a top-level window with its own
// QML engine, loaded from the desktop popups of the resources.
class DesktopUtils : public Utils
{
    Q_OBJECT
public:
    DesktopUtils();

    // The process-wide desktop bridge, made on first use; main installs it
    // as the bridge in force (Utils::install).
    static DesktopUtils *instance();

    void attachEngine(QQmlApplicationEngine *engine) override;
    QQmlApplicationEngine *engine() const { return m_engine; }

    // Certificates still to be warned about, shown one window at a time.
    CertificadoModel &expiringWarningQueue() { return m_expiringWarnings; }
    void showNextExpiringWarning() override;
    void showChooseCertToImport(QObject *receiver, const char *slot) override;
    void pushView(const QString &page) override;

    // The window of a kind most recently opened, while it exists (tests).
    PopupView *loadingWindow() const { return m_loading; }
    PopupView *warningWindow() const { return m_warning; }
    PopupView *passwordWindow() const { return m_password; }
    PopupView *webWindow() const { return m_web; }

    static void bringToFront(QWindow *window);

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
    void showChooseCertType(QObject *importFlow) override;
    void showChooseHSM(QObject *importFlow) override;
    void showChooseCert(QObject *receiver, const char *slot, QString title, QObject *filteredModel) override;
    void saveFile(QByteArray content, QString originalDocumentName, QString alias) override;
    void savePDF(QByteArray content, QString originalDocumentName, QString alias) override;
    void webViewAuthorize(QString url, QObject *receiver, const char *doneSlot, const char *closingSlot,
                          bool onboarding) override;
    void closingWebView() override;
    void doneWebView() override;
    void writeFile(QUrl fileUrl, QString sufix) override;
    void writePDF(QUrl fileUrl, QString sufix) override;
    void deleteWarningDialog() override;
    void deletePasswordDialog() override;
    void deleteCertificadosDialog() override;
    void deleteExpiringWarningDialog() override;
    void showExpiringWarning(QString message, QString serial) override;
    void closePopupsOf(QObject *receiver) override;
    void expiringWarningClosed(QString serial, bool warnExpiring) override;
    void hideMainWindow() override;

private slots:
    void onExpiringWarningAnswer(QString serial, bool warnExpiring);

signals:
    void signatureToSaveNew(QString company, QString signer);

private:
    // A popup window of the desktop popups, loaded and sized; null when its
    // QML is missing or does not load.
    PopupView *openPopup(const char *name, bool hideOnClose, const QSize &minimum, const QSize &maximum,
                         const QList<QPair<QString, QObject *>> &context = {}, QSize shown = QSize());
    void present(PopupView *view);
    void deleteSenderWindow(QPointer<PopupView> &field);
    // Warning and wrong-password windows: close, reject and title bar.
    void showNotice(PopupView *view, QObject *receiver, const char *rejectSlot);
    QString proposedPath(const QString &originalDocumentName) const;
    // Writes the kept content; a failure is told to the user and gives false.
    bool writeContent(const QUrl &fileUrl);

    QObject *findInMainWindow(const QString &name) const;

    QQmlApplicationEngine *m_engine = nullptr;
    CertificadoModel m_expiringWarnings;
    QString m_title = QStringLiteral("Osmirandel");
    QByteArray m_content;
    QPointer<PopupView> m_loading;
    QPointer<PopupView> m_warning;
    QPointer<PopupView> m_password;
    QPointer<PopupView> m_certChoice;
    QPointer<PopupView> m_expiring;
    QPointer<PopupView> m_web;
    QPointer<PopupView> m_certType;
    QPointer<PopupView> m_connectionCert;
    QPointer<PopupView> m_provider;
    QString m_alias;
};
