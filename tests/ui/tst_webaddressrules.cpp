#include "ui/webaddressrules.h"

#include "core/startup.h"

#include <QTest>

// What the embedded web page decides about the addresses it meets.
class WebAddressRulesTest : public QObject
{
    Q_OBJECT

    WebAddressRules m_rules;

private slots:
    void initTestCase()
    {
        m_rules.setServiceAddress(QUrl("https://signer.example.com/zep/web"));
        m_rules.setOnboardingAddress(QUrl("https://www.example.com/onboarding/index.html?client=signer"));
        m_rules.setLinkHost("signer.example.com");
    }

    void rules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("holds");

        // The service's pages end the authorisation; a text that only starts
        // like the address does not.
        QTest::newRow("service: the address") << "service"
                                              << "https://signer.example.com/zep/web" << true;
        QTest::newRow("service: a page below, query") << "service"
                                                      << "https://signer.example.com/zep/web/otp?code=abc" << true;
        QTest::newRow("service: trailing slash") << "service"
                                                 << "https://signer.example.com/zep/web/" << true;
        QTest::newRow("service: explicit default port") << "service"
                                                        << "https://signer.example.com:443/zep/web/otp" << true;
        QTest::newRow("service: host in capitals") << "service"
                                                   << "https://SIGNER.Example.com/zep/web" << true;
        QTest::newRow("service: longer last segment") << "service"
                                                      << "https://signer.example.com/zep/webx" << false;
        QTest::newRow("service: parent path") << "service"
                                              << "https://signer.example.com/zep" << false;
        QTest::newRow("service: host prefix of another host")
            << "service"
            << "https://signer.example.com.attacker.net/zep/web" << false;
        QTest::newRow("service: host as user name") << "service"
                                                    << "https://signer.example.com@attacker.net/zep/web" << false;
        QTest::newRow("service: plain http") << "service"
                                             << "http://signer.example.com/zep/web" << false;
        QTest::newRow("service: other port") << "service"
                                             << "https://signer.example.com:8443/zep/web" << false;
        QTest::newRow("service: dot segments leave the path")
            << "service"
            << "https://signer.example.com/zep/web/../signer/authorize" << false;
        QTest::newRow("service: address in the query")
            << "service"
            << "https://attacker.net/?next=https://signer.example.com/zep/web" << false;
        QTest::newRow("service: own scheme") << "service"
                                             << "zep://signer.example.com/zep/web" << false;
        QTest::newRow("service: empty") << "service"
                                        << "" << false;

        // New windows go to the system browser only for web addresses.
        QTest::newRow("outside: https") << "outside"
                                        << "https://ajuda.example.com/a?b=c" << true;
        QTest::newRow("outside: http") << "outside"
                                       << "http://ajuda.example.com/" << true;
        QTest::newRow("outside: scheme in capitals") << "outside"
                                                     << "HTTPS://ajuda.example.com/" << true;
        QTest::newRow("outside: local file") << "outside"
                                             << "file:///etc/passwd" << false;
        QTest::newRow("outside: script") << "outside"
                                         << "javascript:alert(1)" << false;
        QTest::newRow("outside: data") << "outside"
                                       << "data:text/html,<b>x</b>" << false;
        QTest::newRow("outside: own link") << "outside"
                                           << "zep://signer.example.com/import?type=A1" << false;
        QTest::newRow("outside: another program's scheme") << "outside"
                                                           << "ms-settings:privacy" << false;
        QTest::newRow("outside: no host") << "outside"
                                          << "https:///path" << false;

        QTest::newRow("import: the link") << "import"
                                          << "zep://signer.example.com/import?type=HSM&psc=VIDAAS" << true;
        QTest::newRow("import: longer segment") << "import"
                                                << "zep://signer.example.com/importer" << false;
        QTest::newRow("import: other link host") << "import"
                                                 << "zep://attacker.net/import" << false;
        QTest::newRow("import: web scheme") << "import"
                                            << "https://signer.example.com/import" << false;
        QTest::newRow("import: cloud redirect") << "import"
                                                << "zep://signer.example.com/psc_cloud_import?code=1" << false;

        QTest::newRow("blank: about:blank") << "blank"
                                            << "about:blank" << true;
        QTest::newRow("blank: with fragment") << "blank"
                                              << "about:blank#blocked" << true;
        QTest::newRow("blank: another about page") << "blank"
                                                   << "about:srcdoc" << false;
        QTest::newRow("blank: web page") << "blank"
                                         << "https://www.example.com/about:blank" << false;

        // The save point is taken only from the onboarding site.
        QTest::newRow("save point: onboarding site")
            << "save point"
            << "https://www.example.com/onboarding/step3.html?client=signer&save_point=true" << true;
        QTest::newRow("save point: other host") << "save point"
                                                << "https://attacker.net/x?save_point=true" << false;
        QTest::newRow("save point: host prefix") << "save point"
                                                 << "https://www.example.com.attacker.net/x?save_point=true" << false;
        QTest::newRow("save point: plain http") << "save point"
                                                << "http://www.example.com/x?save_point=true" << false;
        QTest::newRow("save point: no marker")
            << "save point"
            << "https://www.example.com/onboarding/index.html?client=signer" << false;
    }

    void rules()
    {
        QFETCH(QString, rule);
        QFETCH(QString, address);
        QFETCH(bool, holds);
        const WebAddressRules &judge = m_rules;
        const QUrl url(address);
        const bool answer = rule == "service"   ? judge.isServiceAddress(url)
                            : rule == "outside" ? judge.opensOutside(url)
                            : rule == "import"  ? judge.isImportLink(url)
                            : rule == "blank"   ? judge.isBlank(url)
                                                : judge.isOnboardingSavePoint(url);
        QCOMPARE(answer, holds);
    }

    void loggable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("logged");
        QTest::newRow("code in the query") << "https://signer.example.com/zep/web/otp?code=SECRET&state=1"
                                           << "https://signer.example.com/zep/web/otp";
        QTest::newRow("token in the fragment") << "https://p.example.com/cb#access_token=SECRET"
                                               << "https://p.example.com/cb";
        QTest::newRow("user and password") << "https://ana:SECRET@p.example.com/x"
                                           << "https://p.example.com/x";
        QTest::newRow("own link") << "zep://signer.example.com/import?type=A1"
                                  << "zep://signer.example.com/import";
    }

    void loggable()
    {
        QFETCH(QString, address);
        QFETCH(QString, logged);
        QCOMPARE(m_rules.loggable(QUrl(address)), logged);
    }

    // As built: the page ends at the application's own links, where the
    // service and the providers send it; the save point comes only from the
    // product site.
    void defaults_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("holds");
        const QString link = "zep://" + linkHost();
        const QUrl onboarding(QStringLiteral(OSM_ONBOARDING_URL));
        const QString site = onboarding.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
        QTest::newRow("service: one-time-password redirect") << "service" << link + "/oauth/authorize?code=1" << true;
        QTest::newRow("service: redirect with a code") << "service" << link + "/otp?code=abc" << true;
        QTest::newRow("service: other link host") << "service"
                                                  << "zep://" + linkHost() + ".attacker.net/oauth" << false;
        QTest::newRow("service: the link host on the web") << "service"
                                                           << "https://" + linkHost() + "/oauth/authorize" << false;
        QTest::newRow("import: the link") << "import" << link + "/import?type=A1" << true;
        QTest::newRow("save point: product site")
            << "save point" << site + "/onboarding/x.html?save_point=true" << true;
        QTest::newRow("save point: link host")
            << "save point"
            << "https://" + linkHost() + "/?save_point=true" << (QUrl(site).host() == linkHost());
    }

    void defaults()
    {
        QFETCH(QString, rule);
        QFETCH(QString, address);
        QFETCH(bool, holds);
        const WebAddressRules built;
        const QUrl url(address);
        const bool answer = rule == "service"  ? built.isServiceAddress(url)
                            : rule == "import" ? built.isImportLink(url)
                                               : built.isOnboardingSavePoint(url);
        QCOMPARE(answer, holds);
    }
};

QTEST_GUILESS_MAIN(WebAddressRulesTest)

#include "tst_webaddressrules.moc"
