#include "core/startup.h"
#include "network/holderidentifier.h"
#include "network/linkkinds.h"

#include <QTest>

// Lets LinkKind travel in a QVariant, which addColumn() and QFETCH rely on. It has to stand at
// global scope, after the enum is defined.
Q_DECLARE_METATYPE(LinkKind)

class LinkKindsTest : public QObject
{
    Q_OBJECT

    static QString host() { return QStringLiteral("zep://") + linkHost(); }

private slots:
    void kindOfMessagePart_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<LinkKind>("kind");
        const QString h = host();
        QTest::newRow("program path") << "/usr/bin/Osmirandel" << LinkKind::None;
        QTest::newRow("show") << "-show" << LinkKind::None;
        QTest::newRow("log upload") << h + "/?token=abc&lastDays=3" << LinkKind::LogUpload;
        QTest::newRow("import") << h + "/import?type=A1" << LinkKind::Import;
        QTest::newRow("cloud import") << h + "/psc_cloud_import?code=c" << LinkKind::CloudImportRedirect;
        QTest::newRow("cloud signer") << h + "/psc_cloud_signer?error=e" << LinkKind::CloudSignerRedirect;
        QTest::newRow("connection") << "zep://?client_id=x&scope=multi_signature" << LinkKind::ConnectionRequest;
        QTest::newRow("otp redirect is a connection here")
            << h + "/oauth/authorize?client_id=x" << LinkKind::ConnectionRequest;
        QTest::newRow("import named inside another link") << "zep://?redirect_uri=" + h + "/import" << LinkKind::Import;
        QTest::newRow("upload wins over import") << h + "/?token=t&x=" + h + "/import" << LinkKind::LogUpload;
        QTest::newRow("other host is a connection")
            << "zep://elsewhere.example/import?type=A1" << LinkKind::ConnectionRequest;
        QTest::newRow("case-sensitive scheme") << "ZEP://" + linkHost() + "/import" << LinkKind::None;
        QTest::newRow("case-sensitive path") << h + "/Import?type=A1" << LinkKind::ConnectionRequest;
    }

    void kindOfMessagePart()
    {
        QFETCH(QString, part);
        QFETCH(LinkKind, kind);
        QCOMPARE(messageLinkKind(part), kind);
    }

    void otpRedirectOnlyAtStart()
    {
        // Unlike the import link, this one must begin the text: one character in front, or nesting
        // in a redirect_uri, makes the answer false.
        QVERIFY(isOtpRedirectLink(host() + "/oauth/authorize?state=s"));
        QVERIFY(!isOtpRedirectLink("x" + host() + "/oauth/authorize"));
        QVERIFY(!isOtpRedirectLink("zep://?redirect_uri=" + host() + "/oauth/authorize"));
    }

    void queryItemsDecodedOneByOne_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        const QString link = "zep://?client_id=page&redirect_uri=https%3A%2F%2Fpage.example%2Fcb%3Fa%3D1%26b%3D2"
                             "&state=st%20ate&company=A%26B&empty=";
        QTest::newRow("redirect with its own query") << link << "redirect_uri"
                                                     << "https://page.example/cb?a=1&b=2";
        QTest::newRow("encoded ampersand stays in value") << link << "company"
                                                          << "A&B";
        QTest::newRow("the split item is not an item") << link << "b" << QString();
        QTest::newRow("blank") << link << "state"
                               << "st ate";
        QTest::newRow("plain") << link << "client_id"
                               << "page";
        QTest::newRow("missing") << link << "scope" << QString();
        QTest::newRow("empty value") << link << "empty"
                                     << "";
        QTest::newRow("first of repeated") << "zep://?a=1&a=2"
                                           << "a"
                                           << "1";
        QTest::newRow("utf-8") << "zep://?company=Ja%C3%A7an%C3%A3"
                               << "company" << QString::fromUtf8("Jaçanã");
        QTest::newRow("token with equals") << host() + "/?token=ab%3D%3D&lastDays=7"
                                           << "token"
                                           << "ab==";
    }

    void queryItemsDecodedOneByOne()
    {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QCOMPARE(linkQueryItem(link, name), value);
    }

    void logFormHidesTheQuery()
    {
        const QString link = host() + "/psc_cloud_import?code=SECRET";
        // The query is cut off from the "?" on, so the code never reaches the log; text without a
        // query comes back unchanged.
        QCOMPARE(linkForLog(link), host() + "/psc_cloud_import");
        QCOMPARE(linkForLog("/usr/bin/Osmirandel"), QString("/usr/bin/Osmirandel"));
    }

    void holderIdentifiers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cpf");
        QTest::addColumn<bool>("cnpj");
        // Valid numbers made by the check-digit rules (first digits chosen freely).
        QTest::newRow("cpf") << "52998224725" << true << false;
        QTest::newRow("cpf another") << "11144477735" << true << false;
        // For 529982247 the weights 10 to 2 sum to 295; 295 mod 11 is 9, and 11 - 9 gives 2. With
        // that 2 appended, weights 11 to 2 sum to 347, remainder 6, giving 5. The valid ending is
        // therefore 25; this row breaks its first digit and the next row its second.
        QTest::newRow("cpf first digit wrong") << "52998224715" << false << false;
        QTest::newRow("cpf second digit wrong") << "52998224724" << false << false;
        // 123456789 sums to 210, remainder 1, and 11 - 1 is 10, which does not fit one digit and
        // becomes 0.
        QTest::newRow("cpf first check r>=10 gives 0") << "12345678909" << true << false;
        // The check digits come out right here (54 mod 11 is 10, giving 1, and 65 does the same),
        // so repeated digits need a rule of their own.
        QTest::newRow("cpf all equal") << "11111111111" << false << false;
        QTest::newRow("cpf all zero") << "00000000000" << false << false;
        QTest::newRow("cpf formatted") << "529.982.247-25" << false << false;
        QTest::newRow("cpf short") << "5299822472" << false << false;
        QTest::newRow("cpf long") << "529982247250" << false << false;
        QTest::newRow("cpf letter") << "5299822472a" << false << false;
        // These are digits to Unicode, and so to QChar::isDigit(), but only ASCII 0 to 9 may
        // count.
        QTest::newRow("cpf arabic-indic digits") << QString::fromUtf8("٥٢٩٩٨٢٢٤٧٢٥") << false << false;
        QTest::newRow("cnpj") << "11222333000181" << false << true;
        // The weights 5 4 3 2 9 8 7 6 5 4 3 2 sum to 110, remainder 0, so the first check digit is
        // 0; the second sum is 116, remainder 6, giving 5.
        QTest::newRow("cnpj m<2 gives 0") << "11222333000505" << false << true;
        QTest::newRow("cnpj first digit wrong") << "11222333000191" << false << false;
        QTest::newRow("cnpj second digit wrong") << "11222333000182" << false << false;
        QTest::newRow("cnpj all equal") << "22222222222222" << false << false;
        QTest::newRow("cnpj formatted") << "11.222.333/0001-81" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("null") << QString() << false << false;
    }

    void holderIdentifiers()
    {
        QFETCH(QString, text);
        QFETCH(bool, cpf);
        QFETCH(bool, cnpj);
        QCOMPARE(isValidCpf(text), cpf);
        QCOMPARE(isValidCnpj(text), cnpj);
    }
};

// Creates a QCoreApplication only, so these tests run without a display.
QTEST_GUILESS_MAIN(LinkKindsTest)
#include "tst_linkkinds.moc"
