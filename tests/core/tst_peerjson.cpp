/*
 * Checks that PeerJson refuses a text in which one object repeats a key or which nests deeper than
 * 1024 levels, while text that is not JSON passes the filter. The rows of admits_data pair a text
 * with the expected answer; admits() compares it and then sees that parse() turns a refusal into a
 * null document with an error. The last test parses one refused text many times and compares the
 * resident memory before and after.
 */
#include "core/peerjson.h"

#include <QFile>
#include <QtTest>

namespace {

// Resident size of this process, in kB.
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS:   5120 kB" loses its six-character label and is trimmed to "5120 kB",
    // whose first word gives 5120. Without such a line the result is -1, as when the file does not
    // open.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

class PeerJsonTest : public QObject
{
    Q_OBJECT

private slots:
    void admits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("plain object") << QByteArray("{\"request\":\"/token\",\"request_id\":\"1\"}") << true;
        QTest::newRow("key twice") << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << false;
        QTest::newRow("key twice, first an object") << QByteArray("{\"a\":{\"x\":1},\"a\":1}") << false;
        QTest::newRow("key twice in a nested object") << QByteArray("{\"p\":{\"k\":1,\"k\":2}}") << false;
        QTest::newRow("key twice in an object of an array") << QByteArray("[{\"k\":1},{\"k\":1,\"k\":2}]") << false;
        QTest::newRow("one key, escaped the second time") << QByteArray("{\"ab\":1,\"\\u0061b\":2}") << false;
        QTest::newRow("escaped quote in a key") << QByteArray("{\"a\\\"b\":1,\"a\\\"b\":2}") << false;
        QTest::newRow("same key in sibling objects") << QByteArray("{\"x\":{\"k\":1},\"y\":{\"k\":2}}") << true;
        QTest::newRow("same key in objects of an array") << QByteArray("[{\"k\":1},{\"k\":2}]") << true;
        QTest::newRow("value equal to a key") << QByteArray("{\"a\":\"a\",\"b\":\"a\"}") << true;
        // The inner "a" belongs to an object of its own, and after the array closes the outer
        // object's keys have to be picked up again.
        QTest::newRow("key after an array value") << QByteArray("{\"a\":[1,{\"a\":2}],\"b\":1}") << true;
        QTest::newRow("braces and quotes inside strings")
            << QByteArray("{\"a\":\"}{\\\"a\\\":1\",\"b\":\"[\\\\\"}") << true;
        QTest::newRow("keys differing in case") << QByteArray("{\"a\":1,\"A\":2}") << true;
        // Admission is no proof of validity: malformed text goes on to the parser, which reports
        // the error itself.
        QTest::newRow("not JSON at all") << QByteArray("pong") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("nested as deep as the parser takes") << QByteArray(1024, '[') + QByteArray(1024, ']') << true;
        QTest::newRow("nested deeper") << QByteArray(1025, '[') + QByteArray(1025, ']') << false;
    }

    void admits()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, admitted);
        QCOMPARE(PeerJson::admits(text), admitted);
        QJsonParseError error;
        const QJsonDocument document = PeerJson::parse(text, &error);
        // Admitted rows get no check on the document, since "pong" and the empty text pass the
        // filter and still do not parse.
        if (!admitted) {
            QVERIFY(document.isNull());
            QCOMPARE(error.error, QJsonParseError::IllegalValue);
        }
    }

    // The fault the refusal is for: a peer repeating a key with a large
    // first value made the process grow at every text.
    void repeatedTextsDoNotGrowTheProcess()
    {
        // The first value is 100,000 bytes, so keeping it at each of the 2000 rounds would add
        // about 200 MB, ten times the 20,000 kB allowed below.
        const QByteArray text = "{\"a\":{\"x\":\"" + QByteArray(100000, 'y') + "\"},\"a\":1}";
        const qint64 before = residentKb();
        for (int i = 0; i < 2000; ++i)
            QVERIFY(PeerJson::parse(text).isNull());
        QVERIFY2(residentKb() - before < 20000, qPrintable(QString::number(residentKb() - before)));
    }
};

QTEST_GUILESS_MAIN(PeerJsonTest)
#include "tst_peerjson.moc"
