/*
 * Checks how ServiceRecords turns JSON bodies into plain records, and that Qt's signal system can
 * carry those records. Each slot ending in _data fills a table, and Qt Test runs the slot of the
 * same name once per row. Row texts pass through json() into a parse function, whose record is
 * then compared field by field. The type registration in initTestCase has to come before the
 * signal test, which looks types up by name. The expected values fix how lenient parsing is:
 * members that are absent or of the wrong kind give empty text or 0 and do not fail.
 */
#include "records/servicerecords.h"

#include <QJsonDocument>
#include <QObject>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Parses a literal into an object and aborts the whole run through qFatal when that fails. A typo
// in a row therefore cannot pass as an empty object, whose zeros and empty texts many rows expect.
// Valid JSON with another top level, such as [], is refused too, by the isObject() check.
QJsonObject json(const char *text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", text);
    return doc.object();
}

// Emits every record through a string-based connection, as the client does.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    // moc stores the parameter types as they are spelled here, and the SIGNAL() texts in
    // stringConnectionsCarryRecords are matched against that spelling. Renaming or qualifying a
    // type in one place only makes the spy invalid at run time, with no compile error.
    void phase1Finished(QList<Hash> hashes, Status status);
    void certificateDiscoveryFinished(QList<PSCCertificate> certificates);
    void oauthTokenFinished(TokenResponse token);
    void signFinished(SignatureResponse response);
};
} // namespace

class TestServiceRecords : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the other slots. QSignalSpy needs the argument types known to
    // the meta-type system to store their values, and the QMetaType::type() checks at the end look
    // them up by name.
    void initTestCase() { ServiceRecords::registerTypes(); }

    // Columns are the text given, the number it must map to, and the name that number maps back
    // to. The trip is not always the identity: matching ignores case, and "serproid" and "NeoId"
    // share number 1, so both come back as "NEOID".
    void pscFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("backName");
        QTest::newRow("BIRDID") << "BIRDID" << 0 << "BIRDID";
        QTest::newRow("serproid lower") << "serproid" << 1 << "NEOID";
        QTest::newRow("SERPROID") << "SERPROID" << 1 << "NEOID";
        QTest::newRow("NeoId mixed") << "NeoId" << 1 << "NEOID";
        QTest::newRow("safeid") << "safeid" << 2 << "SAFEID";
        QTest::newRow("vidaas lower") << "vidaas" << 3 << "VIDAAS";
        QTest::newRow("RemoteId") << "RemoteId" << 4 << "REMOTEID";
        QTest::newRow("dscloud") << "dscloud" << 5 << "DSCLOUD";
        QTest::newRow("syn") << "syn" << 6 << "SYN";
        // From here on the rows expect the fallback 7. Empty text, an unlisted name and the
        // fallback's own name all end there, so a caller cannot tell them apart by number.
        QTest::newRow("empty") << "" << 7 << "NOT_SUPPORTED";
        QTest::newRow("own certificates") << "OSMIRANDEL_SIGNER" << 7 << "NOT_SUPPORTED";
        // The text is compared without trimming: "BIRDID" gives 0, but one blank more gives 7.
        QTest::newRow("trailing blank") << "BIRDID " << 7 << "NOT_SUPPORTED";
        QTest::newRow("NOT_SUPPORTED") << "NOT_SUPPORTED" << 7 << "NOT_SUPPORTED";
    }
    void pscFromName()
    {
        QFETCH(QString, name);
        QFETCH(int, value);
        QFETCH(QString, backName);
        const PscType type(name);
        QCOMPARE(type.toInt(), value);
        QCOMPARE(pscName(type), backName);
    }

    // Numbers that belong to no provider must still give a name. 42 lies past the end and -1
    // before the start, so a plain table look-up without a range check on both sides would read
    // outside the table.
    void pscNameOutOfRange()
    {
        QCOMPARE(pscName(PscType(7)), QStringLiteral("NOT_SUPPORTED"));
        QCOMPARE(pscName(PscType(42)), QStringLiteral("NOT_SUPPORTED"));
        QCOMPARE(pscName(PscType(-1)), QStringLiteral("NOT_SUPPORTED"));
        QCOMPARE(pscName(PscType::DSCLOUD), QStringLiteral("DSCLOUD"));
    }

    // The detail column completes the expected record, so every row checks all three fields even
    // when its body sets only one.
    void status_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("detail");
        QTest::newRow("full") << R"({"code":217,"name":"NO_CREDITS","detail":"sem"})" << 217 << "NO_CREDITS"
                              << "sem";
        // Only a JSON number counts as a code. The text "217" is not converted, so the result is 0
        // and not 217.
        QTest::newRow("code as string") << R"({"code":"217"})" << 0 << ""
                                        << "";
        // A number that is not whole is dropped, not rounded: 217.5 gives 0, neither 217 nor 218.
        QTest::newRow("fractional code") << R"({"code":217.5})" << 0 << ""
                                         << "";
        QTest::newRow("negative code") << R"({"code":-3})" << -3 << ""
                                       << "";
        // 4294967296 is 2 to the power of 32 and does not fit a 32-bit int; the expected code is
        // 0.
        QTest::newRow("too large code") << R"({"code":4294967296})" << 0 << ""
                                        << "";
        // An absent code gives 0, whereas a Status that was never parsed holds -1, as defaults()
        // checks. The two cases stay distinguishable.
        QTest::newRow("empty object") << "{}" << 0 << ""
                                      << "";
        QTest::newRow("null and numbers as text") << R"({"code":null,"name":12,"detail":true})" << 0 << ""
                                                  << "";
        // An object or an array in place of text gives an empty string, and the valid code beside
        // it is still read. One bad member does not spoil the others.
        QTest::newRow("object name") << R"({"code":1,"name":{"a":1},"detail":["x"]})" << 1 << ""
                                     << "";
        QTest::newRow("unknown members") << R"({"code":5,"other":"x"})" << 5 << ""
                                         << "";
    }
    void status()
    {
        QFETCH(QString, body);
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, detail);
        // The QByteArray made by toUtf8() lives until the end of this full expression, so the
        // pointer stays valid while json() reads it. Keeping constData() in a variable of its own
        // would leave it dangling.
        const Status status = ServiceRecords::parseStatus(json(body.toUtf8().constData()));
        QCOMPARE(status.code, code);
        QCOMPARE(status.name, name);
        QCOMPARE(status.detail, detail);
    }

    // Pins the values of records nobody has filled. The code starts at -1, which differs from the
    // 0 that parsing gives for a missing code, and a default PscType is the unsupported one, not
    // number 0, which is a real provider.
    void defaults()
    {
        QCOMPARE(Status().code, -1);
        QVERIFY(Status().name.isEmpty() && Status().detail.isEmpty());
        QCOMPARE(SignatureResponse().code, -1);
        QCOMPARE(SignatureResponse().transaction, 0);
        QCOMPARE(PscType().toInt(), int(PscType::NOT_SUPPORTED));
    }

    // The expected record is flat: code and name come from the nested "status" object,
    // rawSignature and transaction from the first element of "signatures".
    void signatureResponse_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rawSignature");
        QTest::addColumn<int>("transaction");
        // Two signatures arrive, but the record has room for one: "AAA=" with transaction 12 is
        // expected, and the second pair is ignored.
        QTest::newRow("first signature only") << R"({"status":{"code":200,"name":"OK","detail":"d"},
                   "signatures":[{"raw_signature":"AAA=","transaction":12},{"raw_signature":"BBB=","transaction":13}]})"
                                              << 200 << "OK"
                                              << "AAA=" << 12;
        QTest::newRow("empty signatures keeps status")
            << R"({"status":{"code":201,"name":"CREATED","detail":"d"},"signatures":[]})" << 201 << "CREATED"
            << "" << 0;
        // The parser looks at the first element only and does not search for the next usable one.
        // The text "x" leaves the signature empty, although an object with "B" follows, while code
        // 3 is kept.
        QTest::newRow("first element not an object")
            << R"({"status":{"code":3},"signatures":["x",{"raw_signature":"B"}]})" << 3 << ""
            << "" << 0;
        // The two halves are independent: without a status the code is 0, and the signature "C" is
        // still delivered.
        QTest::newRow("no status object") << R"({"signatures":[{"raw_signature":"C"}]})" << 0 << ""
                                          << "C" << 0;
        QTest::newRow("transaction as text") << R"({"signatures":[{"transaction":"9"}]})" << 0 << ""
                                             << "" << 0;
    }
    void signatureResponse()
    {
        QFETCH(QString, body);
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, rawSignature);
        QFETCH(int, transaction);
        const SignatureResponse response = ServiceRecords::parseSignatureResponse(json(body.toUtf8().constData()));
        QCOMPARE(response.code, code);
        QCOMPARE(response.name, name);
        QCOMPARE(response.raw_signature, rawSignature);
        QCOMPARE(response.transaction, transaction);
    }

    // An element that is no object still takes a place in the list. The 7 in the middle becomes an
    // empty record, so the certificate "02" stays at index 2 and positions match those in the
    // reply.
    void certificatesKeepOrderAndEmptyEntries()
    {
        const QList<PSCCertificate> list = ServiceRecords::parsePSCCertificates(json(R"({"certificates":[
            {"serial_number":"01","subject_dn":"CN=A","issuer_dn":"CN=I","not_before":"2024","not_after":"2026",
             "alias":"a","status":"ACTIVE","certificate":"MII"},
            7,
            {"serial_number":"02","status":3}]})"));
        QCOMPARE(list.size(), 3);
        const PSCCertificate &first = list.at(0);
        QCOMPARE(first.serial_number, QStringLiteral("01"));
        QCOMPARE(first.subject_dn, QStringLiteral("CN=A"));
        QCOMPARE(first.issuer_dn, QStringLiteral("CN=I"));
        QCOMPARE(first.not_before, QStringLiteral("2024"));
        QCOMPARE(first.not_after, QStringLiteral("2026"));
        QCOMPARE(first.alias, QStringLiteral("a"));
        QCOMPARE(first.status, QStringLiteral("ACTIVE"));
        QCOMPARE(first.certificate, QStringLiteral("MII"));
        QVERIFY(list.at(1).serial_number.isEmpty() && list.at(1).certificate.isEmpty());
        QCOMPARE(list.at(2).serial_number, QStringLiteral("02"));
        QVERIFY(list.at(2).status.isEmpty()); // a number is not turned into text
        // A body without the array gives an empty list and not an error.
        QVERIFY(ServiceRecords::parsePSCCertificates(json("{}")).isEmpty());
    }

    void hashesAndToken()
    {
        const QList<Hash> hashes = ServiceRecords::parseHashes(json(R"({"hashes":[
            {"id":"1","alias":"al","hash":"h1","transaction_id":"t1","document_hash":"d1"},
            {"id":"2","hash":"h2"}]})"));
        QCOMPARE(hashes.size(), 2);
        QCOMPARE(hashes.at(0).id, QStringLiteral("1"));
        QCOMPARE(hashes.at(0).alias, QStringLiteral("al"));
        QCOMPARE(hashes.at(0).hash, QStringLiteral("h1"));
        QCOMPARE(hashes.at(0).transaction_id, QStringLiteral("t1"));
        QCOMPARE(hashes.at(0).document_hash, QStringLiteral("d1"));
        QCOMPARE(hashes.at(1).hash, QStringLiteral("h2"));
        QVERIFY(hashes.at(1).document_hash.isEmpty());

        // The body mixes members of a successful reply with error members, which shows that each
        // one is read by itself: an error does not suppress the access token.
        const TokenResponse token = ServiceRecords::parseTokenResponse(json(R"({
            "access_token":"tok","expires_in":3600,"token_type":"Bearer","scope":"signature_session",
            "authorized_identification_type":"CPF","authorized_identification":"123",
            "error":"invalid_grant","error_description":"desc","error_uri":"u"})"));
        QCOMPARE(token.access_token, QStringLiteral("tok"));
        QCOMPARE(token.expires_in, 3600);
        QCOMPARE(token.token_type, QStringLiteral("Bearer"));
        QCOMPARE(token.scope, QStringLiteral("signature_session"));
        QCOMPARE(token.authorized_identification_type, QStringLiteral("CPF"));
        QCOMPARE(token.authorized_identification, QStringLiteral("123"));
        QCOMPARE(token.error, QStringLiteral("invalid_grant"));
        QCOMPARE(token.error_description, QStringLiteral("desc"));
        QCOMPARE(token.error_uri, QStringLiteral("u"));
        // The lifetime follows the same rule as the codes: "3600" as text is not a number and
        // gives 0.
        QCOMPARE(ServiceRecords::parseTokenResponse(json(R"({"expires_in":"3600"})")).expires_in, 0);
    }

    // The records reach receivers through connections made by signature text.
    void stringConnectionsCarryRecords()
    {
        Emitter emitter;
        QSignalSpy phase1(&emitter, SIGNAL(phase1Finished(QList<Hash>, Status)));
        QSignalSpy discovery(&emitter, SIGNAL(certificateDiscoveryFinished(QList<PSCCertificate>)));
        QSignalSpy token(&emitter, SIGNAL(oauthTokenFinished(TokenResponse)));
        QSignalSpy sign(&emitter, SIGNAL(signFinished(SignatureResponse)));
        // A spy whose signature text matches no signal is invalid and records nothing. Checking
        // here stops the test before the at(0) calls below would index an empty list.
        QVERIFY(phase1.isValid() && discovery.isValid() && token.isValid() && sign.isValid());

        Hash h;
        h.hash = QStringLiteral("abc");
        Status s;
        s.code = 204;
        // The spies are connected directly, so the arguments are recorded before emit returns and
        // no event loop has to run.
        emit emitter.phase1Finished({h}, s);
        QCOMPARE(phase1.count(), 1);
        // The first at() picks the emission, the second the argument: at(0).at(1) is the Status of
        // the first emission.
        QCOMPARE(phase1.at(0).at(0).value<QList<Hash>>().first().hash, QStringLiteral("abc"));
        QCOMPARE(phase1.at(0).at(1).value<Status>().code, 204);

        PSCCertificate c;
        c.alias = QStringLiteral("x");
        emit emitter.certificateDiscoveryFinished({c});
        QCOMPARE(discovery.at(0).at(0).value<QList<PSCCertificate>>().first().alias, QStringLiteral("x"));
        TokenResponse t;
        t.access_token = QStringLiteral("t");
        emit emitter.oauthTokenFinished(t);
        QCOMPARE(token.at(0).at(0).value<TokenResponse>().access_token, QStringLiteral("t"));
        SignatureResponse r;
        r.transaction = 5;
        emit emitter.signFinished(r);
        QCOMPARE(sign.at(0).at(0).value<SignatureResponse>().transaction, 5);

        QVERIFY(QMetaType::type("Status") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<Hash>") != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QList<PSCCertificate>") != QMetaType::UnknownType);
        // No signal of Emitter carries a PscType, so this look-up is the only check that the type
        // is registered by name.
        QVERIFY(QMetaType::type("PscType") != QMetaType::UnknownType);
    }
};

// Creates a core application without a GUI, so no display is needed. The .moc file has to be
// included after the classes, because both Q_OBJECT classes are defined in this source file.
QTEST_GUILESS_MAIN(TestServiceRecords)
#include "tst_servicerecords.moc"
