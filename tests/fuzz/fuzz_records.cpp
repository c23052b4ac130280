// The signing service's answers: the records read from a body and the four
// ways an answer is judged. The first two bytes are the HTTP status, the rest
// is the body.

#include "fuzzcheck.h"

#include "network/replyjudge.h"
#include "records/servicerecords.h"

#include <QJsonArray>

namespace {

void checkStatus(const Status &status, const QJsonObject &object)
{
    // Texts come from JSON strings only.
    FUZZ_CHECK(object.value(QStringLiteral("name")).isString() || status.name.isEmpty());
    FUZZ_CHECK(object.value(QStringLiteral("detail")).isString() || status.detail.isEmpty());
    FUZZ_CHECK(object.value(QStringLiteral("code")).isDouble() || status.code == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int httpCode = (data[0] << 8 | data[1]) % 1000;
    const QByteArray body(reinterpret_cast<const char *>(data + 2), static_cast<int>(size - 2));
    const ServiceAnswer answer = ServiceAnswer::make(httpCode, body, (data[0] & 0x80) != 0);
    const QJsonObject &json = answer.json;

    checkStatus(ServiceRecords::parseStatus(json), json);
    const TokenResponse token = ServiceRecords::parseTokenResponse(json);
    FUZZ_CHECK(json.value(QStringLiteral("expires_in")).isDouble() || token.expires_in == 0);
    ServiceRecords::parseSignatureResponse(json);
    ServiceRecords::parsePSCCertificate(json);
    ServiceRecords::parseHash(json);
    FUZZ_CHECK(ServiceRecords::parseHashes(json).size() == json.value(QStringLiteral("hashes")).toArray().size());
    FUZZ_CHECK(ServiceRecords::parsePSCCertificates(json).size()
               == json.value(QStringLiteral("certificates")).toArray().size());
    const PscType psc(ServiceRecords::textMember(json, QStringLiteral("psc")));
    // A name read back names the same provider.
    FUZZ_CHECK(PscType(pscName(psc)) == psc || psc == PscType::NOT_SUPPORTED);
    (void)pscName(PscType(ServiceRecords::intMember(json, QStringLiteral("psc"))));

    using namespace ReplyJudge;
    FUZZ_CHECK(exact(answer, ExactFailure::ErrorText).success == (httpCode == 200));
    FUZZ_CHECK(exact(answer, ExactFailure::BodyStatus).success == (httpCode == 200));
    FUZZ_CHECK(range(answer, StatusSource::WholeBody).success == (httpCode >= 200 && httpCode <= 299));
    const ReplyVerdict member = range(answer, StatusSource::StatusMember);
    FUZZ_CHECK(member.success || member.status.code == -1 || (httpCode >= 400 && httpCode <= 499));
    const ReplyVerdict tokenVerdict = tokenContent(answer, QStringLiteral("VIDAAS"));
    // A token answer counts only as a 2xx without an error and with a token.
    FUZZ_CHECK(tokenVerdict.success
               == (ServiceRecords::textMember(json, QStringLiteral("error")).isEmpty() && httpCode >= 200
                   && httpCode <= 299 && !token.access_token.isEmpty()));
    seedContent(answer);
    FUZZ_CHECK(notificationContent(answer).success == (!body.isEmpty() && !answer.networkError));
    FUZZ_CHECK(logOnly(answer).success);
    return 0;
}
