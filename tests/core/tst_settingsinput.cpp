// What the settings page may store as the service address and proxy port.
#include "core/settingsinput.h"

#include <QTest>

// The functions under test return the message for a refusal, and an empty string means the input
// is accepted. The tables therefore compare isEmpty() with the expected answer and leave the
// wording open.
class SettingsInputTest : public QObject
{
    Q_OBJECT

private slots:
    void serviceAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https with host") << "https://signer.example.com.br" << true;
        QTest::newRow("http with port and path") << "http://127.0.0.1:8080/zep" << true;
        // The scheme is to be matched without regard to case.
        QTest::newRow("scheme in capitals") << "HTTPS://signer.example.com" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("one blank") << " " << false;
        QTest::newRow("no scheme") << "signer.example.com" << false;
        QTest::newRow("other scheme") << "ftp://signer.example.com" << false;
        QTest::newRow("script scheme") << "javascript:alert(1)" << false;
        QTest::newRow("file scheme") << "file:///etc/passwd" << false;
        QTest::newRow("scheme without host") << "https://" << false;
        // With a single slash "zep" is a path and not a host, so the right scheme alone is not
        // enough.
        QTest::newRow("host missing, path only") << "https:/zep" << false;
        QTest::newRow("blank inside the host") << "https://sig ner.example.com" << false;
        // A trailing blank is refused and not trimmed away, so the text that passes is exactly the
        // text that can be stored.
        QTest::newRow("blank after it") << "https://signer.example.com " << false;
        // 70000 lies above 65535, the highest port, so the port is judged along with the scheme
        // and host.
        QTest::newRow("port out of range") << "https://signer.example.com:70000" << false;
    }

    void serviceAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const QString refusal = SettingsInput::serviceAddressRefusal(text);
        QCOMPARE(refusal.isEmpty(), accepted);
    }

    void emptyAddressKeepsTheSettingsOwnMessage()
    {
        // Here the wording itself is fixed: an empty address must give this message and not a
        // general one about a bad address.
        QCOMPARE(SettingsInput::serviceAddressRefusal(QString()), QStringLiteral("O Endereço não pode ser vazio"));
    }

    void proxyPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        // Unlike the address, an empty port is valid, since it leaves the default in force.
        QTest::newRow("empty keeps the default") << "" << true;
        QTest::newRow("lowest") << "1" << true;
        QTest::newRow("usual") << "3128" << true;
        QTest::newRow("highest") << "65535" << true;
        // A leading zero does no harm: the value is 443 and within range.
        QTest::newRow("leading zero") << "0443" << true;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("one above") << "65536" << false;
        QTest::newRow("far above") << "99999" << false;
        QTest::newRow("six digits") << "100000" << false;
        QTest::newRow("negative") << "-1" << false;
        // QString's number conversion takes a plus sign and blanks around the digits, so
        // converting and checking the range would not be enough to refuse this row and the ones
        // with blanks.
        QTest::newRow("plus sign") << "+80" << false;
        QTest::newRow("letters") << "porta" << false;
        QTest::newRow("blank around") << " 80" << false;
        // A regular expression ending in "$" also matches before a final line feed, so this row
        // asks for a stricter end.
        QTest::newRow("line feed after") << "80\n" << false;
        QTest::newRow("decimal") << "80.5" << false;
    }

    void proxyPort()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(SettingsInput::proxyPortRefusal(text).isEmpty(), accepted);
    }
};

QTEST_GUILESS_MAIN(SettingsInputTest)
#include "tst_settingsinput.moc"
