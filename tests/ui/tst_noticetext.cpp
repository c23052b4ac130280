/*
 * Feeds raw message text through noticeMarkup and compares the returned string exactly, so
 * escaping, line breaks and link filtering are pinned down character by character. The data method
 * fills a table of input and expected markup, and Qt Test runs the comparison once for each row.
 * No window is opened, so the runner needs no GUI application.
 */
#include "ui/noticetext.h"

#include <QTest>

// A message of the service or a provider shown in a notice window: only line
// breaks and https links survive as markup.
class NoticeTextTest : public QObject
{
    Q_OBJECT
private slots:
    void markup_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("markup");
        QTest::newRow("plain") << "Senha incorreta"
                               << "Senha incorreta";
        QTest::newRow("newlines") << "Erro ao comunicar com Token/SmartCard\ncode: 5"
                                  << "Erro ao comunicar com Token/SmartCard<br>code: 5";
        // Upper case, a closing slash and a space before it all come out as the same plain break
        // tag.
        QTest::newRow("line break tags") << "a<br>b<BR/>c<br />d"
                                         << "a<br>b<br>c<br>d";
        QTest::newRow("https link")
            << "Dúvida? Acesse nossa <a href=\"https://ajuda.example.com/certificados\">ajuda</a>"
            << "Dúvida? Acesse nossa <a href=\"https://ajuda.example.com/certificados\">ajuda</a>";
        QTest::newRow("http link keeps its label only") << "<a href=\"http://x.example.com\">site</a>"
                                                        << "site";
        QTest::newRow("script link keeps its label only") << "<a href=\"javascript:alert(1)\">clique</a>"
                                                          << "clique";
        QTest::newRow("file link keeps its label only") << "<a href=\"file:///etc/passwd\">abrir</a>"
                                                        << "abrir";
        // The outer link survives, but its label is escaped as plain text, so the image inside it
        // is shown as typed and never loaded.
        QTest::newRow("markup inside a link label")
            << "<a href=\"https://x.example.com\"><img src=\"y\">z</a>"
            << "<a href=\"https://x.example.com\">&lt;img src=&quot;y&quot;&gt;z</a>";
        // With a second attribute beside href, the whole element is escaped, closing tag included,
        // even though its address is https.
        QTest::newRow("link with more attributes")
            << "<a href=\"https://x.example.com\" onclick=\"f()\">z</a>"
            << "&lt;a href=&quot;https://x.example.com&quot; onclick=&quot;f()&quot;&gt;z&lt;/a&gt;";
        QTest::newRow("other tags") << "<b>negrito</b> <img src=x onerror=f()>"
                                    << "&lt;b&gt;negrito&lt;/b&gt; &lt;img src=x onerror=f()&gt;";
        // The ampersand is escaped once: the entities made for the two signs are not escaped
        // again.
        QTest::newRow("comparison signs") << "5 < 6 & 7 > 3"
                                          << "5 &lt; 6 &amp; 7 &gt; 3";
        QTest::newRow("empty") << ""
                               << "";
    }

    void markup()
    {
        QFETCH(QString, message);
        QFETCH(QString, markup);
        QCOMPARE(noticeMarkup(message), markup);
    }
};

QTEST_GUILESS_MAIN(NoticeTextTest)

#include "tst_noticetext.moc"
