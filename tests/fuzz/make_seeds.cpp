// Writes the seed corpora and dictionaries of the fuzz targets into a folder:
// seeds/<target>/<name> and seeds/<target>.dict. Made at build time, so that
// no binary input is kept in the repository.
//
//   fuzz_seeds <folder>

#include "certmaker.h"
#include "sessionscript.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

// main sets this once, before the first generator runs. write and writeDictionary build their
// paths from it and add the slash themselves, so the argument needs no trailing one.
QString g_folder;

// Stores one seed as a file of its own under the target's folder. Truncate replaces a file of the
// same name, so two seeds of one target must not share a name, or the later one takes the place of
// the earlier.
void write(const QString &target, const QString &name, const QByteArray &bytes)
{
    const QString dir = g_folder + QLatin1Char('/') + target;
    // mkpath also succeeds when the folder is already there, so it can run for each seed. A folder
    // that could not be made shows up as the failed open below.
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    // QFile::write returns the number of bytes taken, or -1, so comparing it with the size catches
    // a partial write as well as an error. Either one stops the program with status 1.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// libFuzzer's dictionary format: one quoted word a line.
void writeDictionary(const QString &target, const QList<QByteArray> &words)
{
    QByteArray text;
    for (const QByteArray &word : words) {
        QByteArray quoted;
        for (const char c : word) {
            // A bare quote would end the entry early and a bare backslash would start an escape,
            // so both get a backslash in front: the word "code": is stored as "\"code\":".
            if (c == '"' || c == '\\')
                quoted += '\\';
            // A raw line feed would cut the entry in two, as the format is read line by line. The
            // hex escape takes exactly two digits, so a line feed followed by C becomes \x0AC and
            // the C is still read as a letter of its own.
            if (c == '\n')
                quoted += "\\x0A";
            else
                quoted += c;
        }
        text += '"' + quoted + "\"\n";
    }
    QDir().mkpath(g_folder);
    QFile file(g_folder + QLatin1Char('/') + target + QStringLiteral(".dict"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        std::exit(1);
}

void links()
{
    // The two literals are joined by the compiler, which works only while OSM_LINK_HOST is a macro
    // that expands to a quoted string.
    const QByteArray own = "zep://" OSM_LINK_HOST;
    // Well-formed links stand beside edge cases. In the first, the redirect address has its own ?
    // and & percent-encoded, so x=1&y=2 stays inside redirect_uri instead of adding items to the
    // outer query. The lifetime 99999999999 does not fit in 32 bits, and -2147483648 is the
    // smallest 32-bit integer. One seed puts a program path and two links in a single line, and
    // the last has a broken escape (%zz), a cut-off one (%2), empty items and an encoded & and =
    // used as name and value.
    const QList<QByteArray> seeds = {
        "zep://conexao?response_type=code&client_id=page&code_challenge=abc&code_challenge_method=S256"
        "&redirect_uri=https%3A%2F%2Fpage.test%2Fback%3Fx%3D1%26y%3D2&scope=multi_signature&state=s"
        "&lifetime=600&login_hint=52998224725&company=Empresa",
        "zep://?zep_url=https%3A%2F%2Fsigner.test%3A8443%2Fbase&scope=SIGNATURE_SESSION&lifetime=99999999999",
        "zep://?zep_url=http://a.b.c:80&lifetime=-5&scope=",
        own + "/?token=upload-token&lastDays=3",
        own + "/?token=t&lastDays=-2147483648",
        own + "/import?type=HSM&psc=VIDAAS",
        own + "/import?type=A1",
        own + "/import?type=A3",
        own + "/psc_cloud_import?code=c&state=s",
        own + "/psc_cloud_signer?code=c",
        own + "/oauth/authorize?code=c",
        "/usr/bin/Osmirandel -show zep://?client_id=a " + own + "/import?type=A3",
        "-show",
        "zep://%zz?%26=%3D&&=&a=%2",
    };
    // The number in the name is the position in the list, so a seed added in the middle renames
    // those after it. That leaves no stale files, because main empties the folder first.
    for (int i = 0; i < seeds.size(); ++i)
        write(QStringLiteral("links"), QStringLiteral("link-%1").arg(i), seeds.at(i));
    // Fragments the fuzzer can splice into an input. The lone space is a word too, since it is
    // what separates the parts of the seed that looks like a command line.
    writeDictionary(QStringLiteral("links"), {"zep://",
                                              own,
                                              "/?token=",
                                              "/import",
                                              "/psc_cloud_import",
                                              "/psc_cloud_signer",
                                              "/oauth/authorize",
                                              "zep_url=",
                                              "lastDays=",
                                              "scope=",
                                              "lifetime=",
                                              "redirect_uri=",
                                              "code_challenge=",
                                              "type=",
                                              "psc=",
                                              "HSM",
                                              "multi_signature",
                                              "signature_session",
                                              "%26",
                                              "%3D",
                                              "%2F",
                                              "https://",
                                              "-show",
                                              " "});
}

// Packs an HTTP status into two bytes, high byte first: 422 is 0x01A6 and gives 01 A6, while 200
// gives 00 C8. The first byte is built with an explicit length of 1 because it may be zero, which
// would end a C string at once.
QByteArray status(int code)
{
    return QByteArray(1, char(code >> 8)) + char(code & 0xFF);
}

void records()
{
    // Pairs of HTTP status and JSON body. Besides ordinary answers and errors there are bodies
    // with wrong types: a fractional code, a number as name, an array as detail, an expires_in of
    // 1e300, and a hashes list that mixes an object with 3 and null. The last pair has no body, so
    // its file is just the two status bytes.
    const QList<QPair<int, QByteArray>> seeds = {
        {200, R"({"access_token":"a","expires_in":3600,"token_type":"Bearer","scope":"signature_session",)"
              R"("authorized_identification_type":"CPF","authorized_identification":"52998224725"})"},
        {400, R"({"error":"invalid_grant","error_description":"bad code","error_uri":"https://x"})"},
        {422, R"({"status":{"code":422,"name":"UNPROCESSABLE","detail":"d"}})"},
        {200,
         R"({"status":{"code":200,"name":"OK","detail":""},"signatures":[{"raw_signature":"c2ln","transaction":7}]})"},
        {200,
         R"({"hashes":[{"id":"1","alias":"a","hash":"aGFzaA==","transaction_id":"t","document_hash":"d"},3,null]})"},
        {200, R"({"certificates":[{"serial_number":"01","subject_dn":"CN=A","issuer_dn":"CN=B","not_before":"n",)"
              R"("not_after":"m","alias":"al","status":"ok","certificate":"MII"}],"psc":"serproid"})"},
        {500, R"({"code":1.5,"name":7,"detail":[],"expires_in":1e300,"psc":4})"},
        {200, R"({"otp_seed":"JBSWY3DPEHPK3PXP"})"},
        {0, ""},
    };
    // No separator follows the status, so the JSON starts at offset 2 of the file.
    for (int i = 0; i < seeds.size(); ++i)
        write(QStringLiteral("records"), QStringLiteral("answer-%1").arg(i),
              status(seeds.at(i).first) + seeds.at(i).second);
}

void totp()
{
    // Base32 uses A to Z and 2 to 7. The list has padded and unpadded text, lower case, characters
    // outside the alphabet (0, 1 and 8), seven characters without their padding, padding alone,
    // and 64 characters, which carry 320 bits or 40 bytes.
    const QList<QByteArray> seeds = {"JBSWY3DPEHPK3PXP", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
                                     "MZXW6===",         "MZXW6YQ=",
                                     "mzxw6ytb",         "0O1l8B==",
                                     "ABCDEFG",          "========",
                                     QByteArray(64, 'A')};
    for (int i = 0; i < seeds.size(); ++i)
        write(QStringLiteral("totp"), QStringLiteral("seed-%1").arg(i), seeds.at(i));
}

void certificates()
{
    using namespace certmaker;
    // The first byte of each certificates seed, telling what the remaining bytes are. The values
    // count from 0 (Der) to 4 (Time), so reordering the names changes the meaning of the seeds.
    // The char type keeps the tag at one byte.
    enum Kind : char { Der, Pem, Pkcs12, Identifier, Time };
    auto key = makeRsaKey(1024);
    // The order matters: the loop below makes PKCS#12 files for the first two entries, so a
    // profile put in front of them changes which ones get such a file.
    QList<CertificateSpec> profiles;
    profiles << icpCertificate(QStringLiteral("MARIA DE SOUZA"), QStringLiteral("52998224725"));
    CertificateSpec company = icpCertificate(QStringLiteral("EMPRESA TESTE"), QStringLiteral("52998224725"));
    // The assignment replaces the whole list of other names that icpCertificate may have set; it
    // does not add to it.
    company.otherNames = {cnpjOtherName(QStringLiteral("11222333000181"), StringType::Printable)};
    // A four-digit year, the 15-character GeneralizedTime form. The utf8 profile gives the same
    // moment as a 13-character UTCTime, where the year 49 stands for 2049 because X.509 reads 00
    // to 49 as 20xx and 50 to 99 as 19xx.
    company.notAfterText = "20491231235959Z";
    profiles << company;
    // Covers text beyond ASCII: accented letters in the name, one other name as a UTF-8 string and
    // one as a BMPString, which spends two bytes on each character.
    CertificateSpec utf8 = icpCertificate(QStringLiteral("JOSÉ ÇÃO"), QStringLiteral("11111111111"));
    utf8.otherNames = {cpfOtherName(QStringLiteral("11111111111"), QStringLiteral("01011980"), StringType::Utf8),
                       cnpjOtherName(QStringLiteral("00000000000000"), StringType::Bmp)};
    utf8.notAfterText = "491231235959Z";
    utf8.policies = QStringList{QStringLiteral("2.16.76.1.2.3.1")};
    profiles << utf8;
    CertificateSpec ca = caCertificate(QStringLiteral("AC TESTE"));
    profiles << ca;

    int n = 0;
    for (const CertificateSpec &profile : profiles) {
        // The certificate lives for one pass of the loop, and both its DER and its PEM form are
        // taken from it, so der-N and pem-N describe the same certificate.
        auto certificate = makeCertificate(key.get(), profile);
        write(QStringLiteral("certificates"), QStringLiteral("der-%1").arg(n),
              char(Der) + certificateDer(certificate.get()));
        write(QStringLiteral("certificates"), QStringLiteral("pem-%1").arg(n),
              char(Pem) + certificatePem(certificate.get()));
        // Each of these two profiles yields a pair of containers with equal contents and password,
        // one with the default encryption and one with the legacy kind, so both decryption paths
        // have a starting point.
        if (n < 2) {
            write(QStringLiteral("certificates"), QStringLiteral("pfx-%1").arg(n),
                  char(Pkcs12) + makePkcs12(key.get(), certificate.get(), "fuzz"));
            write(QStringLiteral("certificates"), QStringLiteral("pfx-legacy-%1").arg(n),
                  char(Pkcs12) + makePkcs12(key.get(), certificate.get(), "fuzz", Pkcs12Encryption::Legacy));
        }
        ++n;
    }
    // The certificates of the loop are gone by now, so the first profile is issued once more for
    // the two special containers.
    auto certificate = makeCertificate(key.get(), profiles.first());
    // With a null key the container holds a certificate and no private key.
    write(QStringLiteral("certificates"), QStringLiteral("pfx-no-key"),
          char(Pkcs12) + makePkcs12(nullptr, certificate.get(), "fuzz"));
    // Key and certificate belong together here; what differs from the other containers is the
    // password, "other" instead of "fuzz".
    write(QStringLiteral("certificates"), QStringLiteral("pfx-wrong-password"),
          char(Pkcs12) + makePkcs12(key.get(), certificate.get(), "other"));
    // An 11-digit CPF and a 14-digit CNPJ come first. 11111111111 satisfies the CPF check-digit
    // sums (54 * 10 mod 11 and 65 * 10 mod 11 are both 1), so arithmetic alone does not reject it.
    // The others have punctuation, 13 digits, and a letter in the last place.
    const QList<QByteArray> identifiers = {"52998224725",    "11222333000181", "11111111111",
                                           "529.982.247-25", "1122233300018",  "5299822472a"};
    for (int i = 0; i < identifiers.size(); ++i)
        write(QStringLiteral("certificates"), QStringLiteral("identifier-%1").arg(i),
              char(Identifier) + identifiers.at(i));
    // Both year forms of the same moment, the start of 1970, a 30 February that no calendar has,
    // and a text too short to be a time.
    const QList<QByteArray> times = {"491231235959Z", "20491231235959Z", "700101000000Z", "20240230120000Z", "9912"};
    for (int i = 0; i < times.size(); ++i)
        write(QStringLiteral("certificates"), QStringLiteral("time-%1").arg(i), char(Time) + times.at(i));
}

// Joins the steps with line feeds and puts none after the last, so the script does not end in an
// empty step.
QByteArray script(const QStringList &steps)
{
    return steps.join(QLatin1Char('\n')).toUtf8();
}

void session()
{
    // The leading F is the step letter and the rest is the frame. Words such as @IDENT@ are
    // written out as they stand, since the ids are not known until the session has sent its
    // requests.
    const QString identified = QStringLiteral(R"(F{"request_id":"@IDENT@","status":{"code":910,"name":"OK"}})");
    const QString authorized = QStringLiteral(R"(F{"request_id":"@AUTH@","status":{"code":910}})");
    const QString token = QStringLiteral(
        R"(F{"request":"/token","request_id":"t1","payload":{"code":{"value":"@CODE@","verifier":"@VERIFIER@"},"redirect_uri":"@REDIRECT@"}})");
    const QString sign = QStringLiteral(
        R"(F{"request":"/signature","request_id":"s1","access_token":"@TOKEN@","payload":{"hashes":[{"hash":"@HASH@","id":"1"},{"hash":"@HASH@","id":"2"}],"certificate_alias":"@ALIAS0@"}})");
    // Differs from sign in its access token, which is a fixed text rather than @TOKEN@, so the
    // request carries a token that the session did not issue.
    const QString forged = QStringLiteral(
        R"(F{"request":"/signature","request_id":"s2","access_token":"not-issued","payload":{"hashes":[{"hash":"@HASH@","id":"1"}]}})");
    const QString discover = QStringLiteral(
        R"(F{"request":"/certificate-discovery","request_id":"d1","access_token":"@TOKEN@","payload":{"certificate_alias":"@ALIAS1@"}})");
    const QString pageDisconnect =
        QStringLiteral(R"(F{"request":"/disconnect","request_id":"x1","access_token":"@TOKEN@"})");
    const QString reconnected = QStringLiteral(R"(F{"request_id":"@RECONNECT@","status":{"code":910}})");
    const QString disconnected = QStringLiteral(R"(F{"request_id":"@DISCONNECT@","status":{"code":910}})");

    // Each entry is a file name and its steps, and the order of the steps is what is being tried.
    // Some runs follow the protocol; others leave it: signature-before-token asks for signatures
    // with no token step before them, before-connection sends frames without any C, and removed
    // signs after U. lost-six-times has six L steps, with a C between one and the next but no
    // answer to the reconnect request.
    const QList<QPair<QString, QStringList>> scripts = {
        {QStringLiteral("multi"),
         {QStringLiteral("Kscope=multi_signature"), QStringLiteral("C"), identified, QStringLiteral("A0"), authorized,
          token, forged, discover, sign, QStringLiteral("P")}},
        {QStringLiteral("single-two-hashes"), {QStringLiteral("C"), identified, QStringLiteral("A1"), token, sign}},
        {QStringLiteral("session-reconnect"),
         {QStringLiteral("Kscope=signature_session&lifetime=900"), QStringLiteral("C"), identified,
          QStringLiteral("A0"), token, QStringLiteral("L"), QStringLiteral("C"), reconnected, sign, QStringLiteral("E"),
          pageDisconnect, sign}},
        {QStringLiteral("reconnect-before-token"),
         {QStringLiteral("C"), identified, QStringLiteral("A0"), QStringLiteral("L"), QStringLiteral("C"), reconnected,
          authorized, token}},
        {QStringLiteral("signature-before-token"),
         {QStringLiteral("C"), identified, QStringLiteral("A0"), forged, sign}},
        {QStringLiteral("second-token"),
         {QStringLiteral("Kscope=signature_session"), QStringLiteral("C"), identified, QStringLiteral("A0"), token,
          token, sign, forged, pageDisconnect, sign}},
        {QStringLiteral("refusals"),
         {QStringLiteral("C"), QStringLiteral(R"(F{"request_id":"@IDENT@","status":{"code":926}})"),
          QStringLiteral(R"(F{"request_id":"zz","status":{"code":910}})"),
          QStringLiteral(R"(F{"status":{"code":910}})"), QStringLiteral("Fnot json"),
          QStringLiteral(R"(F{"request_id":"q"})"),
          QStringLiteral(R"(F{"request":"/x","request_id":"p","access_token":"@TOKEN@"})"), disconnected}},
        {QStringLiteral("upgrade"),
         {QStringLiteral("C"), QStringLiteral(R"(F{"request_id":"@IDENT@","status":{"code":426}})")}},
        {QStringLiteral("only-software"),
         {QStringLiteral("C"),
          QStringLiteral(R"(F{"request_id":"@IDENT@","status":{"code":910},"restriction":"noa1"})"), token}},
        {QStringLiteral("cancelled-choice"), {QStringLiteral("C"), identified, QStringLiteral("X"), disconnected}},
        {QStringLiteral("removed"),
         {QStringLiteral("C"), identified, QStringLiteral("A0"), token, QStringLiteral("U"), sign, disconnected}},
        {QStringLiteral("lost-six-times"),
         {QStringLiteral("C"), identified, QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("L"),
          QStringLiteral("C"), QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("L"), QStringLiteral("C"),
          QStringLiteral("L"), QStringLiteral("C"), QStringLiteral("L")}},
        {QStringLiteral("before-connection"), {token, identified, QStringLiteral("E")}},
    };
    for (const auto &entry : scripts)
        write(QStringLiteral("session"), entry.first, script(entry.second));

    // A step letter counts at the start of a line, so the step words include the line feed before
    // it: inserting one opens a new step instead of adding a letter to the current one. The K word
    // has none, as K belongs on the first line.
    QList<QByteArray> words = {"\"request\":",
                               "\"request_id\":",
                               "\"status\":",
                               "\"code\":",
                               "910",
                               "426",
                               "926",
                               "\"/token\"",
                               "\"/signature\"",
                               "\"/certificate-discovery\"",
                               "\"/disconnect\"",
                               "\"access_token\":",
                               "\"payload\":",
                               "\"hashes\":",
                               "\"hash\":",
                               "\"id\":",
                               "\"certificate_alias\":",
                               "\"restriction\":\"noa1\"",
                               "\"verifier\":",
                               "\"value\":",
                               "\"redirect_uri\":",
                               "\nC",
                               "\nF",
                               "\nA0",
                               "\nA1",
                               "\nX",
                               "\nP",
                               "\nE",
                               "\nL",
                               "\nU",
                               "Kscope=signature_session",
                               "lifetime="};
    // Taking the placeholders from the shared list means that one added there reaches the
    // dictionary too.
    for (const QString &word : SessionScript::kWords)
        words << word.toUtf8();
    writeDictionary(QStringLiteral("session"), words);
}

void driverRequests()
{
    // Apart from the first, these are requests that strain a parser: empty values, a number as
    // serial with unknown nested members, a missing closing brace, an array at the top level, and
    // 600 arrays nested in each other.
    const QList<QByteArray> seeds = {
        R"({"serial": "5A5A0001", "hash": "D/5jm4O3Z2w92ZQkiAIX4qVZ9S6S+ojneU0GowKKa74="})",
        R"({"serial":"","hash":""})",
        R"({"hash": "D/5jm4O3Z2w92ZQkiAIX4qVZ9S6S+ojneU0GowKKa74=", "serial": 7, "extra": [1, {"a": null}]})",
        R"({"serial": "5A5A0001", "hash": "D/5jm4O3Z2w92ZQkiAIX4qVZ9S6S+ojneU0GowKKa74=")",
        R"([{"serial": "5A5A0001"}])",
        QByteArray(600, '[') + QByteArray(600, ']'),
    };
    for (int i = 0; i < seeds.size(); ++i)
        write(QStringLiteral("driverrequest"), QStringLiteral("request-%1").arg(i), seeds.at(i));
}

} // namespace

// Returns 2 for a wrong argument count and 0 when all files are written; a failed write leaves
// through exit(1) inside the helpers.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    // Deletes the folder with everything in it, so seeds that were renamed or dropped do not
    // linger. The argument must therefore name a folder that holds nothing else. The write helpers
    // create it again.
    QDir(g_folder).removeRecursively();
    links();
    records();
    totp();
    certificates();
    session();
    driverRequests();
    return 0;
}
