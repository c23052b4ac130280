// A browser connection fed by a hostile gateway and page: each input is a
// script of frames and events (sessionscript.h) run against a session
// without a gateway, with two certificates in the user's store. Whatever the
// frames, no page request but "/token" is served with a token the session
// did not issue (a "/disconnect" before any token may go without one), and no
// signature leaves it for one.

#include "fuzzcheck.h"
#include "fuzzhome.h"
#include "recordingutils.h"
#include "sessionscript.h"

#include "certmaker.h"
#include "certstore.h"
#include "core/config.h"
#include "network/conexaomodel.h"
#include "network/slotcertificatetoken.h"
#include "network/slotsocket.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSqlQuery>

namespace {

QStringList &aliases()
{
    static QStringList list;
    return list;
}

// Two store certificates (a CPF and a CNPJ holder), so that the session
// asks for a choice and may sign.
void fillStore()
{
    const QList<QPair<QString, certmaker::OtherName>> holders = {
        {QStringLiteral("MARIA DE SOUZA"), certmaker::cpfOtherName(QStringLiteral("52998224725"))},
        {QStringLiteral("EMPRESA TESTE"), certmaker::cnpjOtherName(QStringLiteral("11222333000181"))}};
    for (const auto &holder : holders) {
        auto key = certmaker::makeRsaKey();
        certmaker::CertificateSpec profile = certmaker::icpCertificate(holder.first, QStringLiteral("52998224725"));
        profile.otherNames = {holder.second};
        auto certificate = certmaker::makeCertificate(key.get(), profile);
        const QByteArray pfx =
            certmaker::makePkcs12(key.get(), certificate.get(), SessionScript::kPfxPassword.toUtf8());
        FUZZ_CHECK(platform::CertStore::openCurrentUser()->importPkcs12(
            std::vector<unsigned char>(pfx.begin(), pfx.end()), SessionScript::kPfxPassword.toStdString()));
        const QString pem = QString::fromLatin1(certmaker::certificatePem(certificate.get()));
        aliases() << QString::fromLatin1(QCryptographicHash::hash(pem.toUtf8(), QCryptographicHash::Sha256).toHex());
    }
}

// What the script's page knows: the ids and token the session sent, and
// the frame being handled while the session answers it.
struct Page
{
    QString ident, authorize, reconnect, disconnect, code, token;
    QJsonObject handling;

    QString substitute(QString frame) const
    {
        static const QString hash =
            QString::fromLatin1(QCryptographicHash::hash("fuzz", QCryptographicHash::Sha256).toBase64());
        const QStringList values = {ident,
                                    authorize,
                                    reconnect,
                                    disconnect,
                                    code,
                                    SessionScript::kVerifier,
                                    SessionScript::kRedirect,
                                    token,
                                    aliases().value(0),
                                    aliases().value(1),
                                    hash};
        for (int i = 0; i < SessionScript::kWords.size(); ++i)
            frame.replace(SessionScript::kWords.at(i), values.at(i));
        return frame;
    }

    // Every frame the session sends passes here.
    void sent(const QByteArray &bytes)
    {
        const QJsonObject frame = QJsonDocument::fromJson(bytes).object();
        const QString request = frame.value(QStringLiteral("request")).toString();
        const QString id = frame.value(QStringLiteral("request_id")).toString();
        const QJsonObject payload = frame.value(QStringLiteral("payload")).toObject();
        if (request == QLatin1String("/identification"))
            ident = id;
        else if (request == QLatin1String("/authorize")) {
            authorize = id;
            code = payload.value(QStringLiteral("code")).toString();
        } else if (request == QLatin1String("/reconnect"))
            reconnect = id;
        else if (request == QLatin1String("/disconnect"))
            disconnect = id;
        if (!request.isEmpty())
            return;

        const int status = frame.value(QStringLiteral("status")).toObject().value(QStringLiteral("code")).toInt();
        const QString asked = handling.value(QStringLiteral("request")).toString();
        const QString presented = handling.value(QStringLiteral("access_token")).toString();
        if (status == SlotSocket::GATEWAY_MESSAGE_ACCEPTED && !asked.isEmpty() && asked != QLatin1String("/token")) {
            // Served: only under the token the session issued last; a page
            // may cancel before it has one, with none.
            FUZZ_CHECK(presented == token);
            FUZZ_CHECK(!token.isEmpty() || asked == QLatin1String("/disconnect"));
        }
        if (!payload.value(QStringLiteral("signatures")).toArray().isEmpty()) {
            FUZZ_CHECK(asked == QLatin1String("/signature"));
            FUZZ_CHECK(!token.isEmpty() && presented == token);
        }
        if (status == SlotSocket::GATEWAY_MESSAGE_ACCEPTED
            && payload.value(QStringLiteral("access_token")).isString()) {
            FUZZ_CHECK(asked == QLatin1String("/token"));
            token = payload.value(QStringLiteral("access_token")).toString();
        }
    }
};

void cleanDatabase(const QString &code)
{
    QSqlQuery(QSqlDatabase::database()).exec(QStringLiteral("DELETE FROM connection"));
    if (!code.isEmpty())
        Config::removeValue(code);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzHome::setUp();
    fillStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecordingUtils &bridge = FuzzHome::setUp();
    QList<QByteArray> steps = QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)).split('\n');
    QString extra;
    if (!steps.isEmpty() && steps.first().startsWith('K'))
        extra = QString::fromUtf8(steps.takeFirst().mid(1));

    Page page;
    ConexaoModel model; // sets the expiry on connection, as in the application
    QPointer<SlotSocket> session = new SlotSocket(nullptr);
    session->setFrameSink([&page](const QByteArray &frame) { page.sent(frame); });
    model.followSession(session);
    session->requestUrl(SessionScript::link(SlotSocket::hashBase64Url(SessionScript::kVerifier.toUtf8()), extra),
                        QString());

    for (const QByteArray &step : qAsConst(steps)) {
        if (!session || step.isEmpty())
            break;
        const QByteArray text = step.mid(1);
        switch (step.at(0)) {
        case 'C':
            QMetaObject::invokeMethod(session, "onSocketConnected", Qt::DirectConnection);
            break;
        case 'F': {
            const QString frame = page.substitute(QString::fromUtf8(text));
            page.handling = QJsonDocument::fromJson(frame.toUtf8()).object();
            QMetaObject::invokeMethod(session, "onTextMessageReceived", Qt::DirectConnection, Q_ARG(QString, frame));
            page.handling = QJsonObject();
            break;
        }
        case 'A':
            bridge.chooseCertAuth(text.toInt());
            break;
        case 'X':
            if (!bridge.cancelCertAuth())
                bridge.reject();
            break;
        case 'P':
            QMetaObject::invokeMethod(session, "ping", Qt::DirectConnection);
            break;
        case 'E':
            QMetaObject::invokeMethod(session, "checkAndDisconnectExpiredConnection", Qt::DirectConnection);
            break;
        case 'L':
            QMetaObject::invokeMethod(session, "onDisconnected", Qt::DirectConnection);
            break;
        case 'U':
            model.remove(0);
            break;
        default:
            break;
        }
        FuzzHome::settle();
    }
    delete session.data();
    FuzzHome::settle();
    bridge.clear();
    cleanDatabase(page.code);
    return 0;
}
