/*
 * Splits the text another instance sent at its spaces, classifies each piece as a link and
 * dispatches it before looking at the next. A log-upload or connection link ends the work on the
 * message, while import links and provider redirects let later pieces be handled too. An HSM
 * import leaves as a signal, a redirect goes by slot name to the client held in Config, and a
 * connection request goes to the model given at construction.
 */
#include "network/messagereceiver.h"

#include "core/config.h"
#include "core/logging.h"
#include "network/conexaomodel.h"
#include "network/linkkinds.h"
#include "network/logupload.h"
#include "core/utils.h"

#include "systeminfo.h"

#include <QDebug>
#include <QWindow>

MessageReceiver::MessageReceiver(ConexaoModel *model, QObject *parent) : QObject(parent), conexaoModel(model) {}

void MessageReceiver::uploadLogs(const QString &link)
{
    // The day count is clamped, so -5 becomes 0 and 1000 becomes 366; text that is no number also
    // gives 0, since toInt() returns 0 on failure.
    const QString token = linkQueryItem(link, QStringLiteral("token"));
    // The page's number: a year and a day at most, never negative.
    const int lastDays = qBound(0, linkQueryItem(link, QStringLiteral("lastDays")).toInt(), 366);
    // Only the word is logged, not the token's value.
    qInfo() << "token:"
            << "lastDays:" << lastDays;
    Utils::instance()->showLoading(QStringLiteral("Processando"),
                                   QStringLiteral("Enviando arquivos de log para o servidor..."));
    LogUpload::instance()->upload(logsDir(), lastDays, token);
    Utils::instance()->closeLoadingDialog();
}

void MessageReceiver::receivedMessage(int instanceId, QByteArray message)
{
    // Two spaces in a row give an empty piece, and a link with a raw space in it would be cut in
    // two.
    const QList<QByteArray> parts = message.split(' ');
    QStringList shown;
    // Links can carry tokens, so the log gets what linkForLog() makes of each piece instead of the
    // raw text.
    for (const QByteArray &part : parts)
        shown << linkForLog(QString::fromUtf8(part));
    qInfo() << "Received message from instance: " << instanceId;
    qInfo() << "Message Text: " << shown.join(QLatin1Char(' '));
    qInfo() << "Message Text: " << parts.size();

    for (const QByteArray &bytes : parts) {
        const QString part = QString::fromUtf8(bytes);
        switch (messageLinkKind(part)) {
        case LinkKind::LogUpload:
            uploadLogs(part);
            return;
        case LinkKind::Import:
            importLink(part);
            // Leaves the switch, not the loop: pieces after an import link are still dispatched.
            break;
        case LinkKind::CloudImportRedirect:
            qInfo() << "psc_cloud_import recebido - retomando importação de certificado em nuvem";
            cloudRedirect(part, "receiveOauthUri");
            break;
        case LinkKind::CloudSignerRedirect:
            qInfo() << "psc_cloud_signer recebido - retomando assinatura com certificado em nuvem";
            cloudRedirect(part, "receiveSignerOauthUri");
            break;
        case LinkKind::ConnectionRequest:
            Utils::instance()->showLoading(QStringLiteral("Criando Conexão"), QStringLiteral("Conectando..."));
            // Found by name at run time, so renaming createSocket or changing its parameter still
            // compiles but breaks the call. The direct connection runs it to its end here, which
            // keeps the loading dialog open meanwhile.
            QMetaObject::invokeMethod(conexaoModel, "createSocket", Qt::DirectConnection, Q_ARG(QString, part));
            qInfo() << "Conexão finalizada";
            Utils::instance()->closeLoadingDialog();
            return;
        case LinkKind::None:
            break;
        }
    }
}

void MessageReceiver::importLink(const QString &link)
{
    // The comparisons are case-sensitive, and any other type is ignored without a message.
    const QString type = linkQueryItem(link, QStringLiteral("type"));
    if (type == QLatin1String("A1")) {
        Utils::instance()->showWarning(
            QStringLiteral("Certificados em arquivo não precisam ser importados ou excluídos pelo Osmirandel,  basta "
                           "cadastrá-los ou removê-los em seu sistema operacional para que sejam reconhecidos."),
            false, QStringLiteral("Importação Certificado em Arquivo"));
    } else if (type == QLatin1String("A3")) {
        Utils::instance()->showWarning(QStringLiteral("Certificados em Token ou SmartCard não precisam ser importados, "
                                                      "basta inseri-los para que sejam reconhecidos."),
                                       false, QStringLiteral("Importação Token ou SmartCard"));
    } else if (type == QLatin1String("HSM")) {
        emit importHsmRequested(linkQueryItem(link, QStringLiteral("psc")));
    }
}

// A provider's redirect resumes the client that opened its authorisation.
void MessageReceiver::cloudRedirect(const QString &part, const char *slot)
{
    QObject *client = Config::instance()->pendingOAuthClient;
    if (!client) {
        qInfo() << "No provider authorisation is pending; the redirect is ignored";
        return;
    }
    // The slot is looked up by name at run time, so a client must offer it with a single QString
    // parameter.
    QMetaObject::invokeMethod(client, slot, Qt::DirectConnection, Q_ARG(QString, part));
}

void MessageReceiver::setActiveWindow()
{
    // The receiver's parent is the engine's first root object, the main window.
    QWindow *window = qobject_cast<QWindow *>(parent());
    qInfo() << "setActiveWindow: " << window;
    // The cast gives null for a missing parent as well as for one that is not a QWindow.
    if (!window) {
        qInfo() << "The winId is null";
        return;
    }
    platform::bringWindowToFront(window);
    window->setVisible(true);
    qInfo() << "setActiveWindow: " << window;
}
