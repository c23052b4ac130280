#pragma once

#include "certmaker.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <memory>

class CertificadoModel;
class CertificateDAO;
class HistoricoModel;
class QQmlContext;
class QQmlEngine;
class RecordingUtils;

// Stands in for a flow the screens call into that is not built here: each
// call is recorded as its name and arguments ("createOTP(0A1B)").
class CallRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
public:
    QStringList calls() const { return m_calls; }

    Q_INVOKABLE void clear();
    Q_INVOKABLE void openChooseCertTypeConnection() { record(QStringLiteral("openChooseCertTypeConnection()")); }
    Q_INVOKABLE void importA1Certificate(const QString &fileUrl)
    {
        record(QStringLiteral("importA1Certificate(%1)").arg(fileUrl));
    }
    Q_INVOKABLE void importHsmCertificate(const QString &provider, bool connection, bool signBelow);
    Q_INVOKABLE void createOTP(const QString &serial) { record(QStringLiteral("createOTP(%1)").arg(serial)); }
    Q_INVOKABLE void invalidateOTP() { record(QStringLiteral("invalidateOTP()")); }
    // What the import flow tells when a one-time password asked for comes to nothing.
    Q_INVOKABLE void failOtp() { emit otpRequestFailed(); }
    Q_INVOKABLE void signLocalDoc(const QString &fileUrl) { record(QStringLiteral("signLocalDoc(%1)").arg(fileUrl)); }
    Q_INVOKABLE void updateNow() { record(QStringLiteral("updateNow()")); }

signals:
    void callsChanged();
    void otpRequestFailed();

private:
    void record(const QString &call);
    QStringList m_calls;
};

// The context properties start-up gives the screens, over the test home:
// the settings, the certificate and history models and the key cache, with
// recording stand-ins for the import flow, the signature controller and the
// updater. Made once the application object exists.
class ScreenContext
{
public:
    ScreenContext();
    ~ScreenContext();
    void expose(QQmlContext *context);

    CertificadoModel &certificates() { return *m_certificates; }
    CertificadoModel &importChoice() { return *m_importChoice; }
    HistoricoModel &history() { return *m_history; }

private:
    std::unique_ptr<CertificadoModel> m_certificates;
    std::unique_ptr<CertificadoModel> m_importChoice;
    std::unique_ptr<HistoricoModel> m_history;
    CallRecorder m_importFlow;
    CallRecorder m_signatureController;
    CallRecorder m_updater;
};

// What the Qt Quick tests of the screens are given: the real settings,
// models and key cache over a test home (the context properties start-up
// sets), recording stand-ins for the flows not built here, and, as the
// context property "fixtures", ways to arrange and read the world around the
// screens: the configuration table as stored, the log, the certificate
// table, unlocked keys, the clipboard and the X input focus.
class QmlFixtures : public QObject
{
    Q_OBJECT
public:
    QmlFixtures();
    ~QmlFixtures() override;

    // The value stored in the configuration table, as it lies there
    // (protected values stay protected); empty without a row.
    Q_INVOKABLE QString storedValue(const QString &key) const;

    Q_INVOKABLE void clearLog();
    Q_INVOKABLE bool logContains(const QString &text) const;
    Q_INVOKABLE QString logText() const;

    // A certificate of the certificate table, valid for daysLeft more days.
    Q_INVOKABLE bool addCertificate(const QString &serial, const QString &name, const QString &type,
                                    int daysLeft = 100);
    // Deletes the row behind the model's back, as another flow would.
    Q_INVOKABLE bool deleteCertificateRow(const QString &serial);
    Q_INVOKABLE void clearCertificates();
    Q_INVOKABLE QStringList tableSerials() const;
    // A cloud certificate connected for a limited time, and whether one is.
    Q_INVOKABLE void connectCertificate(const QString &serial);
    Q_INVOKABLE bool certificateConnected() const;
    Q_INVOKABLE bool certificateTimerRunning() const;
    // A history entry written behind the model's back.
    Q_INVOKABLE bool addSignatureRow(const QString &company, const QString &details);
    Q_INVOKABLE int signatureRows() const;
    // The one-time-password information the import flow keeps after the
    // service answered, for the certificate with that serial.
    Q_INVOKABLE void grantOtp(const QString &serial, const QString &seed, int lifetimeSeconds);
    Q_INVOKABLE void dropOtp();

    // A software key kept unlocked in the key cache for some minutes.
    Q_INVOKABLE void unlockKey(const QString &serial);
    Q_INVOKABLE QStringList unlockedSerials() const;

    // Popups the screens asked the bridge for, by kind ("warning", "webView").
    Q_INVOKABLE int popupCount(const QString &kind) const;
    Q_INVOKABLE QString lastPopupMessage(const QString &kind) const;
    Q_INVOKABLE void clearPopups();

    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE void setClipboardText(const QString &text) const;
    // Gives the X input focus to no window, as switching to another
    // application does: the application becomes inactive.
    Q_INVOKABLE bool focusElsewhere() const;
    // Gives it back to window, as clicking into it does.
    Q_INVOKABLE bool focusWindow(QObject *window) const;

    // A system tray on the display (trayer), for the windows that hide in it.
    Q_INVOKABLE bool startTray();
    Q_INVOKABLE void stopTray();

    // The file dialog a page opened (a widget): chooses path in it.
    Q_INVOKABLE bool chooseInFileDialog(const QString &path) const;
    Q_INVOKABLE bool fileDialogShown() const;
    // Its title, name filters and folder ("title", "filters", "folder").
    Q_INVOKABLE QVariantMap fileDialog() const;
    // A file of the test home to choose; its full path.
    Q_INVOKABLE QString makeFile(const QString &name) const;
    Q_INVOKABLE QString makeFolder(const QString &name) const;

public slots:
    // Called by the Qt Quick test runner.
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    CertificateDAO makeRecord(const QString &serial, const QString &name, const QString &type, int daysLeft) const;

    std::unique_ptr<RecordingUtils> m_utils;
    std::unique_ptr<ScreenContext> m_context;
    certmaker::PkeyPtr m_key;
    QProcess *m_tray = nullptr;
};
