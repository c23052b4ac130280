#include "app/apphooks.h"
#include "servicetest.h"
#include "servicetestenv.h"

#include "fakeservice.h"
#include "logcapture.h"
#include "popuphelper.h"
#include "core/startup.h"
#include "network/logupload.h"
#include "network/messagereceiver.h"

#include <QApplication>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

using namespace PopupHelper;

// The log upload reaches the service with its token header and file part,
// and only a 2xx answer counts as sent.
class TestLogUpload : public QObject
{
    Q_OBJECT
    QSqlDatabase m_handle;
    FakeService m_service;

    // Truncate replaces whatever that day's file already held, so the content is exactly the given
    // text.
    void writeLog(const QDate &day, const QByteArray &text)
    {
        QFile file(logsDir() + "/" + logFileName(day));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ServiceTest::start(m_handle, m_service));
        writeLog(QDate::currentDate(), "line of today\n");
        writeLog(QDate::currentDate().addDays(-1), "line of yesterday\n");
        writeLog(QDate::currentDate().addDays(-9), "line of long ago\n");
        writeLog(QDate::currentDate().addDays(-300), "line of last season\n");
        writeLog(QDate::currentDate().addDays(-400), "line of another year\n");
    }

    void init() { QVERIFY(ServiceTest::reset(m_service)); }

    void cleanup() { deleteAll(); }

    void upload_data()
    {
        QTest::addColumn<int>("status"); // -1: connection reset, -2: closed, after the request was read
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("popupText");
        QTest::newRow("200") << 200 << true << "Arquivos de logs enviados com sucesso";
        QTest::newRow("204") << 204 << true << "Arquivos de logs enviados com sucesso";
        QTest::newRow("302 is not sent") << 302 << false << "Erro ao enviar arquivos de logs";
        QTest::newRow("403") << 403 << false << "Erro ao enviar arquivos de logs";
        QTest::newRow("500") << 500 << false << "Erro ao enviar arquivos de logs";
        QTest::newRow("reset") << -1 << false << "Erro ao enviar arquivos de logs";
        QTest::newRow("closed") << -2 << false << "Erro ao enviar arquivos de logs";
    }
    void upload()
    {
        QFETCH(int, status);
        QFETCH(bool, sent);
        QFETCH(QString, popupText);
        // An answered upload first: the next one goes on a kept-alive
        // connection, which the network layer would open again to send it twice.
        QVERIFY(m_service.answer("POST", "/zep/maintenance/upload_log", 200, QString(), 0, 1));
        QSignalSpy warmUp(LogUpload::instance(), &LogUpload::logsUploaded);
        LogUpload::instance()->upload(logsDir(), 1, QStringLiteral("first"));
        QVERIFY(warmUp.wait(10000));
        QVERIFY(click(waitForPopup("Warning.qml"), "acceptButton"));
        QVERIFY(m_service.clearRecords());
        LogCapture::clear();

        if (status == -1)
            QVERIFY(m_service.drop("POST", "/zep/maintenance/upload_log"));
        else if (status == -2)
            QVERIFY(m_service.hangUp("POST", "/zep/maintenance/upload_log"));
        else
            QVERIFY(m_service.answer("POST", "/zep/maintenance/upload_log", status, QString()));

        QSignalSpy uploaded(LogUpload::instance(), &LogUpload::logsUploaded);
        const QString token = QStringLiteral("tok+en&x=ã");
        LogUpload::instance()->upload(logsDir(), 1, token);
        QVERIFY(uploaded.wait(10000));
        QCOMPARE(uploaded.at(0).at(0).toBool(), sent);

        QQuickView *view = waitForPopup("Warning.qml");
        QVERIFY(view);
        QCOMPARE(text(view, "titleText"), QStringLiteral("Envio de log"));
        QCOMPARE(plainText(text(view, "bodyText")), popupText);
        QVERIFY(click(view, "acceptButton"));

        const QJsonArray records = m_service.requestsTo("/zep/maintenance/upload_log");
        // Once, also when the connection ended before the answer.
        QCOMPARE(records.size(), 1);
        if (status < 0)
            QVERIFY(LogCapture::contains("A conexão com o serviço foi perdida antes da resposta."));
        const QJsonObject record = records.last().toObject();
        QCOMPARE(record.value("method").toString(), QStringLiteral("POST"));
        // The header travels as UTF-8 bytes; the service reads them as Latin-1.
        QCOMPARE(FakeService::header(record, "token").toLatin1(), token.toUtf8());
        QVERIFY(record.value("content_type").toString().startsWith("multipart/form-data"));
        const QJsonArray parts = record.value("parts").toArray();
        QCOMPARE(parts.size(), 1);
        const QJsonObject part = parts.at(0).toObject();
        QCOMPARE(part.value("name").toString(), QStringLiteral("file"));
        QCOMPARE(part.value("filename").toString(),
                 Config::instance()->getMachineId() + "-" + QDate::currentDate().toString("yyyy-MM-dd") + ".txt");
        const QString content = part.value("content").toString();
        QVERIFY(content.contains("=== LOG FILE: " + logFileName(QDate::currentDate()) + " ===\nline of today\n"));
        QVERIFY(content.contains("=== LOG FILE: " + logFileName(QDate::currentDate().addDays(-1)) + " ===\n"));
        QVERIFY(!content.contains("long ago"));
    }

    // The link's number of days is the page's: read within a year and a day.
    void lastDaysOfTheLink_data()
    {
        QTest::addColumn<QString>("lastDays");
        QTest::addColumn<QStringList>("included");
        const QStringList today{"today"};
        // This value has no positive counterpart in an int, so it cannot simply be negated; like
        // other negative numbers it must leave today's log alone.
        QTest::newRow("the least int") << "-2147483648" << today;
        QTest::newRow("negative") << "-5" << today;
        // Text that is no number counts as zero days back, not as an error: the upload still takes
        // place, with today's log.
        QTest::newRow("not a number") << "ontem" << today;
        QTest::newRow("two days") << "2" << QStringList{"today", "yesterday"};
        // 100000 is cut to 366 days, so the log 300 days old goes along and the one 400 days old
        // does not.
        QTest::newRow("beyond a year: a year and a day")
            << "100000" << QStringList{"today", "yesterday", "long ago", "last season"};
        QTest::newRow("the largest int") << "2147483647"
                                         << QStringList{"today", "yesterday", "long ago", "last season"};
    }
    void lastDaysOfTheLink()
    {
        QFETCH(QString, lastDays);
        QFETCH(QStringList, included);
        QVERIFY(m_service.answer("POST", "/zep/maintenance/upload_log", 200, QString()));
        QSignalSpy uploaded(LogUpload::instance(), &LogUpload::logsUploaded);
        MessageReceiver::uploadLogs(QStringLiteral("zep://") + linkHost() + "/?token=t&lastDays=" + lastDays);
        QVERIFY(uploaded.wait(10000));
        const QJsonArray records = m_service.requestsTo("/zep/maintenance/upload_log");
        QCOMPARE(records.size(), 1);
        const QString content =
            records.at(0).toObject().value("parts").toArray().at(0).toObject().value("content").toString();
        // Compares in both directions: a day that is missing and a day that should not be there
        // both fail. The "line of " prefix ties each match to the text written in initTestCase().
        for (const char *when : {"today", "yesterday", "long ago", "last season", "another year"})
            QCOMPARE(content.contains(QStringLiteral("line of ") + when), included.contains(when));
    }
};

int main(int argc, char **argv)
{
    // The warning windows that upload() waits for are QQuickViews, which need a GUI application
    // object to exist first.
    QApplication app(argc, argv);
    installPopupBridge();
    TestLogUpload test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logupload.moc"
