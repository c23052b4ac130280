// A one-time-password page that asks for a gateway connection opens a
// session that no list holds; withdrawing the one-time passwords ends it.
// Runs in its own network namespace, where signer.test and signerv.test are
// 127.0.0.1 and the fake gateway owns port 443.

#include "flowfixture.h"
#include "logcapture.h"
#include "recordingutils.h"
#include "testhome.h"
#include "zeptest.h"

#include "app/apphooks.h"
#include "core/config.h"
#include "core/startup.h"
#include "dao/certificatedao.h"
#include "flows/importflow.h"
#include "network/conexaomodel.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QtTest>

namespace {

// The gateway frames the application sent, as text.
QStringList sentFrames(FakeService &service)
{
    QStringList frames;
    for (const QJsonValue &record : service.requests()) {
        if (record.toObject().value("kind").toString() == QLatin1String("ws-frame"))
            frames << record.toObject().value("data").toString();
    }
    return frames;
}

bool anyContains(const QStringList &frames, const QString &part)
{
    for (const QString &frame : frames) {
        if (frame.contains(part))
            return true;
    }
    return false;
}

} // namespace

class OtpWithdrawalTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;

private slots:
    void initTestCase()
    {
        QVERIFY2(FlowFixture::prepare(m_service, 443), "the fake gateway needs port 443 inside the test namespace");
        QVERIFY(
            FlowFixture::freshHome(m_handle, m_service, QStringLiteral("http://signer.test:%1").arg(m_service.port())));
    }

    void withdrawalEndsThePagesSession()
    {
        const CertificateDAO row = FlowFixture::catalogue(QStringLiteral("0D01"), "HSM", "VIDAAS");
        QVERIFY(!row.certificate.isEmpty());
        QVERIFY(m_service.simulate({{"otp", QJsonObject{{"mode", "page"}, {"decision", "gateway"}}}}));
        // The connection list of the application: the page's session is not in it.
        ConexaoModel connections;
        Config::instance()->conexaoModel = &connections;

        ImportFlow flow(nullptr, nullptr);
        flow.createOTP(row.serial);
        QTRY_COMPARE(popups().open("web").size(), 1);
        const QString done = m_service.visit(QUrl(popups().open("web").first().message));
        QVERIFY2(done.startsWith("zep://" + linkHost() + "/oauth/authorize"), qPrintable(done));
        QVERIFY(popups().webDone(done));
        QTRY_VERIFY_WITH_TIMEOUT(anyContains(sentFrames(m_service), "/identification"), 10000);
        QCOMPARE(connections.rowCount(), 0);
        QVERIFY(!anyContains(sentFrames(m_service), "/disconnect"));

        flow.invalidateOTP();
        QTRY_VERIFY_WITH_TIMEOUT(anyContains(sentFrames(m_service), "closed_by_user"), 10000);
        QVERIFY(waitForRecords(m_service, "/zep/signer/invalidate_otp_app"));
        Config::instance()->conexaoModel = nullptr;
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    popups();
    OtpWithdrawalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_otpwithdrawal.moc"
