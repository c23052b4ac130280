#include "core/startup.h"

#include <QTest>

class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void commandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("raise");
        // Built with linkHost(), because the host decides whether a link with a token counts as an
        // upload; the last row has a token but another host and is not raised.
        const QString upload = "zep://" + linkHost() + "/?token=abc&lastDays=2";
        const QString connection = "zep://" + linkHost() + "/?response_type=code&client_id=x";
        QTest::newRow("nothing") << QStringList{} << QString() << false << true;
        QTest::newRow("-show only") << QStringList{"-show"} << QString() << true << true;
        QTest::newRow("log upload") << QStringList{upload} << upload << false << true;
        QTest::newRow("connection link") << QStringList{connection} << connection << false << false;
        QTest::newRow("link and -show") << QStringList{connection, "-show"} << connection << true << false;
        QTest::newRow("-show before link") << QStringList{"-show", connection} << connection << true << false;
        QTest::newRow("two links, last wins") << QStringList{"zep://first", connection} << connection << false << false;
        // Taken as the link, which starts nothing: the start is a plain one.
        QTest::newRow("-SHOW is no link") << QStringList{"-SHOW"} << QString("-SHOW") << false << true;
        QTest::newRow("a file is no link")
            << QStringList{"/tmp/contrato.pdf"} << QString("/tmp/contrato.pdf") << false << true;
        QTest::newRow("upload of another host")
            << QStringList{"zep://other.host/?token=abc"} << QString("zep://other.host/?token=abc") << false << false;
    }

    void commandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, link);
        QFETCH(bool, show);
        QFETCH(bool, raise);
        // The first element takes the place of argv[0]. The "nothing" row expects an empty link,
        // so the parser must not take the program path for one.
        const StartupOptions options = parseArguments(QStringList{"/opt/Osmirandel/Osmirandel"} + arguments);
        QCOMPARE(options.link, link);
        QCOMPARE(options.show, show);
        QCOMPARE(options.raise, raise);
    }
};

QTEST_GUILESS_MAIN(StartupTest)
#include "tst_startup.moc"
