#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class ConexaoModel;

// Receives a second instance's command line and dispatches each link in it.
// Lives under the main window's root object.
class MessageReceiver : public QObject
{
    Q_OBJECT
public:
    MessageReceiver(ConexaoModel *model, QObject *parent);

    // Shared with the command line: starts the upload of the logs a
    // log-upload link asks for.
    static void uploadLogs(const QString &link);

public slots:
    void setActiveWindow();
    void receivedMessage(int instanceId, QByteArray message);

signals:
    // An import link of type "HSM": the import flow takes the provider name.
    void importHsmRequested(QString psc);

private:
    void importLink(const QString &link);
    void cloudRedirect(const QString &part, const char *slot);

    ConexaoModel *conexaoModel;
};
