// Links of the application's own scheme, as a page or a second start hands
// them over: the kinds, the query decoding, the connection request and its
// gateway address, and the dispatch of a second instance's message.

#include "fuzzcheck.h"
#include "fuzzhome.h"
#include "recordingutils.h"

#include "core/startup.h"
#include "network/conexaomodel.h"
#include "network/connectionrequest.h"
#include "network/gatewayaddress.h"
#include "network/linkkinds.h"
#include "network/messagereceiver.h"

namespace {

// Stands in for the connection list: records the links the receiver hands
// over instead of opening sessions.
class LinkRecorder : public ConexaoModel
{
    Q_OBJECT
public:
    QStringList links;

public slots:
    void createSocket(QString link) { links << link; }
};

void checkRequest(const QString &link)
{
    const QString code = QStringLiteral("fuzz-code");
    const ConnectionRequest request = ConnectionRequest::fromLink(link, code);
    FUZZ_CHECK(request.lifetime >= ConnectionRequest::minimumLifetime);
    FUZZ_CHECK(request.scope == single_signature || request.scope == multi_signature
               || request.scope == signature_session);
    FUZZ_CHECK(request.code == code && request.codeToken == code);
    FUZZ_CHECK(!request.serviceUrl.isEmpty());
    const QString gateway = webSocketUrl(request.serviceUrl);
    FUZZ_CHECK(gateway.startsWith(QLatin1String("ws://")) || gateway.startsWith(QLatin1String("wss://")));
    FUZZ_CHECK(gateway.endsWith(QLatin1String(":443")));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzHome::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecordingUtils &bridge = FuzzHome::setUp();
    const QByteArray message(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const QString text = QString::fromUtf8(message);

    const LinkKind kind = messageLinkKind(text);
    FUZZ_CHECK(kind != LinkKind::ConnectionRequest || text.contains(QLatin1String("zep://")));
    FUZZ_CHECK(!linkForLog(text).contains(QLatin1Char('?')));
    for (const auto &item : linkQueryItems(text))
        (void)linkQueryItem(text, item.first);
    (void)isOtpRedirectLink(text);
    (void)isLogUploadLink(text);
    checkRequest(text);
    webSocketUrl(text);

    LinkRecorder recorder;
    MessageReceiver receiver(&recorder, nullptr);
    receiver.receivedMessage(1, message);
    // One connection at most per message: the first connection link ends it.
    FUZZ_CHECK(recorder.links.size() <= 1);
    for (const QString &link : recorder.links) {
        FUZZ_CHECK(messageLinkKind(link) == LinkKind::ConnectionRequest);
        checkRequest(link);
    }
    FuzzHome::settle();
    bridge.clear();
    return 0;
}

#include "fuzz_links.moc"
