/*
 * Drives ZepClient's credit operations against a FakeService: reading a signer's balance, asking
 * the user to request credits, and restarting the signature afterwards. Answers are either
 * scripted one at a time or produced by the service's simulated state, and the outcome is read
 * from signal spies, from the service's request records and from popup windows that the tests
 * click. The service and the list of retried documents are shared by all tests, so init() resets
 * both and installs the retry hook again before each data row. A check that something did not
 * happen comes after settle() or settled(), so that late events have had their chance.
 */
#include "app/apphooks.h"
#include "servicetest.h"
#include "zeptest.h"

#include "popuphelper.h"

#include <QApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

using namespace PopupHelper;

namespace {

// Reads a property of the popup's root QML item as text. An unknown property name gives an empty
// string, so a renamed property shows up as a failed comparison.
QString rootText(QQuickView *view, const char *name)
{
    return view->rootObject()->property(name).toString();
}

} // namespace

class ZepCreditsTest : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;
    // Documents handed to the retry hook in the current row; empty means that no signature was
    // restarted through the hook.
    QList<QUrl> m_retried;

private slots:
    void initTestCase() { QVERIFY(ServiceTest::start(m_handle, m_service)); }

    void init()
    {
        m_retried.clear();
        QVERIFY(ServiceTest::reset(m_service));
        // The first function supplies the document to sign again, the second receives it. The hook
        // is global to ZepClient and retryWithoutAController() empties it, so it has to be set for
        // each test.
        ZepClient::setSignatureRetryHook({[]() { return QUrl::fromLocalFile(QStringLiteral("/docs/contrato.pdf")); },
                                          [this](const QUrl &document) { m_retried << document; }});
    }

    void cleanup() { deleteAll(); }

    void balance_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("hasCredit");
        QTest::newRow("all used") << R"({"credits":[{"usage":10,"limit":10}]})" << false;
        QTest::newRow("one left") << R"({"credits":[{"usage":10,"limit":11}]})" << true;
        QTest::newRow("over the limit") << R"({"credits":[{"usage":12,"limit":10}]})" << false;
        QTest::newRow("empty list") << R"({"credits":[]})" << false;
        QTest::newRow("no list") << R"({"status":{"code":200}})" << false;
        // The first entry has 0 of 0, nothing left; the 9 free in the second must not turn the
        // result to true.
        QTest::newRow("only the first counts")
            << R"({"credits":[{"usage":0,"limit":0},{"usage":0,"limit":9}]})" << false;
        // An absent usage counts as 0, and 0 of 3 leaves credit.
        QTest::newRow("missing usage") << R"({"credits":[{"limit":3}]})" << true;
        // Converted to numbers these texts would give 0 of 5 and true; false shows that strings
        // are not converted.
        QTest::newRow("texts are not numbers") << R"({"credits":[{"usage":"0","limit":"5"}]})" << false;
        // An unusable body still ends in the balance signal with false, since balance() also
        // requires that no error was emitted.
        QTest::newRow("not json") << "5" << false;
    }
    void balance()
    {
        QFETCH(QString, body);
        QFETCH(bool, hasCredit);
        QVERIFY(scriptAnswer(m_service, "POST", "/zep/signer/amount_credit", 200, body));
        ZepClient client;
        QSignalSpy balance(&client, SIGNAL(getAmountCreditsFinished(bool)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        client.getAmountCredits("12345678901");
        QVERIFY(balance.wait(10000));
        QCOMPARE(balance.at(0).at(0).toBool(), hasCredit);
        QCOMPARE(errors.count(), 0);
    }

    // The behaving endpoint reads the one identifier the client names.
    void balanceAtTheService()
    {
        // Usage 4 of 5 leaves one credit for this identifier. The other number asked for below has
        // no entry at the service, and its answer is false.
        QVERIFY(
            m_service.simulate({{"credits", QJsonObject{{"98765432100", QJsonObject{{"usage", 4}, {"limit", 5}}}}}}));
        ZepClient client;
        QSignalSpy balance(&client, SIGNAL(getAmountCreditsFinished(bool)));
        client.getAmountCredits("98765432100");
        QVERIFY(balance.wait(10000));
        QCOMPARE(balance.at(0).at(0).toBool(), true);
        client.getAmountCredits("00000000000");
        QVERIFY(balance.wait(10000));
        QCOMPARE(balance.at(1).at(0).toBool(), false);
        // Two requests were recorded; index 0 is the one for the known identifier.
        const QJsonObject record = m_service.requestsTo("/zep/signer/amount_credit").at(0).toObject();
        QCOMPARE(FakeService::verdict(record), QStringList());
        QCOMPARE(record.value("json").toObject(), json(R"({"identifiers":["98765432100"]})").toObject());
    }

    // The question, the request and the retry of one signature, through the
    // real popup windows.
    void grantedCreditsRestartTheSignature_data()
    {
        QTest::addColumn<bool>("fromDriver");
        QTest::newRow("signature controller") << false;
        QTest::newRow("local signing endpoint") << true;
    }
    void grantedCreditsRestartTheSignature()
    {
        QFETCH(bool, fromDriver);
        // Usage 3 of 3 means no credit at the start. The 300 ms delay of the release keeps the
        // loading window open long enough to be found.
        QVERIFY(m_service.simulate({{"credits", QJsonObject{{"12345678901", QJsonObject{{"usage", 3}, {"limit", 3}}}}},
                                    {"delays", QJsonObject{{"/zep/signer/request_credit", 300}}}}));
        ZepClient client;
        QSignalSpy driver(&client, SIGNAL(driverReleaseCredit(bool)));
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        // Both forms are called by name through the meta-object, so the one-argument form must
        // stay invokable too; dropping the default of the second argument would break that call at
        // run time, not at compile time.
        if (fromDriver)
            QVERIFY(QMetaObject::invokeMethod(&client, "askReleaseCredit", Q_ARG(QString, "12345678901"),
                                              Q_ARG(bool, true)));
        else // the shorter signature, as the signer flows call it
            QVERIFY(QMetaObject::invokeMethod(&client, "askReleaseCredit", Q_ARG(QString, "12345678901")));

        QQuickView *question = waitForPopup("Warning.qml");
        QVERIFY(question);
        QCOMPARE(rootText(question, "popupTitle"), QStringLiteral("Créditos insuficientes"));
        QCOMPARE(rootText(question, "message"),
                 QStringLiteral("O usuário 12345678901 não possui créditos para realizar a assinatura."));
        QCOMPARE(rootText(question, "acceptText"), QStringLiteral("Solicitar Créditos"));
        QCOMPARE(rootText(question, "rejectText"), QStringLiteral("Ok"));
        QVERIFY(isVisible(question, "rejectButton"));
        QVERIFY(click(question, "acceptButton"));

        QQuickView *loading = waitForPopup("Loading.qml");
        QVERIFY(loading);
        QCOMPARE(rootText(loading, "popupTitle"), QStringLiteral("Aguarde"));
        QCOMPARE(rootText(loading, "popupText"), QStringLiteral("Liberando créditos"));

        // The question and the confirmation are both Warning.qml windows. The loading window has
        // been seen by now, and the title compared below tells that this one is the confirmation.
        QTRY_VERIFY_WITH_TIMEOUT(!openPopups("Warning.qml").isEmpty(), 10000);
        QVERIFY(openPopups("Loading.qml").isEmpty());
        QQuickView *granted = openPopups("Warning.qml").last();
        QCOMPARE(rootText(granted, "popupTitle"), QStringLiteral("Créditos adicionados"));
        QCOMPARE(rootText(granted, "message"), QStringLiteral("Créditos foram adicionados com sucesso para o usuário "
                                                              "12345678901. Tente assinar novamente."));
        QVERIFY(!isVisible(granted, "rejectButton"));
        const QJsonObject record = m_service.requestsTo("/zep/signer/request_credit").at(0).toObject();
        QCOMPARE(FakeService::verdict(record), QStringList());
        QCOMPARE(record.value("body").toString(), QStringLiteral("identifier=12345678901"));
        QCOMPARE(FakeService::header(record, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));

        QVERIFY(click(granted, "acceptButton"));
        settle();
        // Accepting the confirmation takes one of two ways: with fromDriver the signal is emitted
        // once with true and the hook stays unused, otherwise the hook gets the document and the
        // signal stays silent.
        QCOMPARE(driver.count(), fromDriver ? 1 : 0);
        if (fromDriver)
            QCOMPARE(driver.at(0).at(0).toBool(), true);
        QCOMPARE(m_retried, fromDriver ? QList<QUrl>() : QList<QUrl>{QUrl::fromLocalFile("/docs/contrato.pdf")});
        QCOMPARE(errors.count(), 0);

        // The service now has credits for that user.
        QSignalSpy balance(&client, SIGNAL(getAmountCreditsFinished(bool)));
        // The same user had 3 of 3 before, so true here shows that the release changed the balance
        // at the service.
        client.getAmountCredits("12345678901");
        QVERIFY(balance.wait(10000));
        QCOMPARE(balance.at(0).at(0).toBool(), true);
    }

    void declinedQuestionAsksNothing()
    {
        ZepClient client;
        QSignalSpy declined(&client, SIGNAL(creditDeclined()));
        client.askReleaseCredit("12345678901");
        QQuickView *question = waitForPopup("Warning.qml");
        QVERIFY(question);
        QVERIFY(click(question, "rejectButton"));
        // Pending work must run out first; a request or window that came late would otherwise slip
        // past the two emptiness checks.
        QVERIFY(settled(client));
        QVERIFY(openPopups().isEmpty());
        QVERIFY(m_service.requests().isEmpty());
        // Whoever waits on the signature (the local signing endpoint) learns of it.
        QCOMPARE(declined.count(), 1);
    }

    // A refused request: the loading window is gone before the error is out.
    void failedRequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("unknown user") << 404 << R"({"code":404,"name":"NOT_FOUND","detail":"x"})" << 404 << "NOT_FOUND";
        // For a 5xx the body is ignored: its code 1 and name N must not appear, and the Status
        // keeps -1 and an empty name.
        QTest::newRow("server error") << 500 << R"({"code":1,"name":"N"})" << -1 << "";
        QTest::newRow("dropped") << -1 << "" << -1 << "";
    }
    void failedRequest()
    {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, code);
        QFETCH(QString, name);
        // The delay holds the answer back until the loading window has been found and
        // errors.wait() has begun; wait() needs an emission that comes after its start.
        QVERIFY(scriptAnswer(m_service, "POST", "/zep/signer/request_credit", status, body, 300));
        ZepClient client;
        QSignalSpy errors(&client, SIGNAL(error(int, Status)));
        // Filled while the signal is being emitted, which a spy read afterwards could not show.
        // The expected single 0 means one error, with no loading window open at that moment.
        QList<int> loadingWhenReported;
        connect(&client, &ZepClient::error, this,
                [&loadingWhenReported]() { loadingWhenReported << openPopups("Loading.qml").size(); });
        client.askReleaseCredit("12345678901", true);
        QQuickView *question = waitForPopup("Warning.qml");
        QVERIFY(question);
        QVERIFY(click(question, "acceptButton"));
        QVERIFY(waitForPopup("Loading.qml"));
        QVERIFY(errors.wait(10000));
        // A dropped connection is scripted as status -1 but reported as HTTP code 0; 404 and 500
        // pass through unchanged.
        QCOMPARE(caughtError(errors).first, qMax(status, 0));
        QCOMPARE(caughtError(errors).second.code, code);
        QCOMPARE(caughtError(errors).second.name, name);
        QCOMPARE(loadingWhenReported, QList<int>{0});
        QVERIFY(settled(client));
        QVERIFY(openPopups().isEmpty());
        QCOMPARE(m_retried.size(), 0);
    }

    // Until main installs the controller's hook, a retry is only logged.
    void retryWithoutAController()
    {
        // Replaces the hook from init() with an empty one; the next init() puts it back.
        ZepClient::setSignatureRetryHook({});
        ZepClient client;
        client.doRetrySignature();
        QVERIFY(LogCapture::contains("No signature controller to retry the signature with"));
        QCOMPARE(m_retried.size(), 0);
    }
};

int main(int argc, char **argv)
{
    // The application object must exist before any window and is destroyed last, after the test
    // and the bridge.
    QApplication app(argc, argv);
    StandInWebBridge bridge;
    ZepCreditsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_zepcredits.moc"
