/*
 * Loads the bundled fonts and images and compares each with its entry in the JSON manifest.
 * initTestCase reads the manifest and registers the fonts once; the data functions then turn its
 * entries into test rows, so a new entry is tested without new code. Fonts are tried through the
 * font database, through a QML FontLoader and as raw font data, because each route can fail on its
 * own. Images are checked for size and for having visible content.
 */
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QTest>

// The fonts and images that the interface loads from the resources, checked against the list the
// build made them from (src/images/resources.json).
class UiResourcesTest : public QObject
{
    Q_OBJECT

    QJsonObject manifest;
    // Code points of the icons, written in hexadecimal in the manifest. Filled once in
    // initTestCase and read by fontHasEveryGlyph.
    QVector<uint> iconCodes;
    QVector<uint> textCodes;
    // The id that addApplicationFont gave for each resource, -1 where loading failed.
    QHash<QString, int> fontIds;

    static QString qrcPath(const QString &resource) { return QStringLiteral(":/") + resource; }
    // Pads to at least four digits for messages: 0xE7 becomes U+00E7, and a longer code keeps all
    // its digits.
    static QString hex(uint code) { return QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')).toUpper(); }

    // Expands hexadecimal ranges, both ends included: "20-22" gives 0x20, 0x21 and 0x22. An entry
    // without a dash splits into one part, which is then both first and last, so it gives a single
    // code.
    static QVector<uint> codesOfRanges(const QJsonArray &ranges)
    {
        QVector<uint> codes;
        for (const QJsonValue &range : ranges) {
            const QStringList ends = range.toString().split(QLatin1Char('-'));
            const uint first = ends.first().toUInt(nullptr, 16);
            const uint last = ends.last().toUInt(nullptr, 16);
            for (uint code = first; code <= last; ++code)
                codes << code;
        }
        return codes;
    }

    // Shared by the three font tests. The column names and types must match the QFETCH lines
    // there, which look values up by name.
    void addFontRows()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("icons");
        for (const QJsonValue &font : manifest.value("fonts").toArray()) {
            const QJsonObject entry = font.toObject();
            const QString resource = entry.value("resource").toString();
            QTest::newRow(qPrintable(resource))
                << resource << entry.value("family").toString() << entry.value("icons").toBool();
        }
    }

private slots:
    // Qt Test runs this before the other tests and their data functions, so the manifest is ready
    // when the rows are made. If a check here fails, the remaining tests do not run.
    void initTestCase()
    {
        QFile file(QStringLiteral(OSM_UI_RESOURCES_MANIFEST));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        manifest = QJsonDocument::fromJson(file.readAll()).object();
        // Empty lists would leave the data-driven tests without rows, and nothing would be
        // checked.
        QVERIFY(!manifest.value("fonts").toArray().isEmpty());
        QVERIFY(!manifest.value("images").toArray().isEmpty());
        for (const QJsonValue &icon : manifest.value("icons").toArray())
            iconCodes << icon.toObject().value("codepoint").toString().toUInt(nullptr, 16);
        QVERIFY(!iconCodes.isEmpty());
        textCodes = codesOfRanges(manifest.value("text").toArray());
        QVERIFY(textCodes.contains(QChar(0x00E7).unicode())); // ç of "Configurações"

        for (const QJsonValue &font : manifest.value("fonts").toArray()) {
            const QString resource = font.toObject().value("resource").toString();
            // A failed load is stored, not reported, here, so that the failure appears in the row
            // of the font concerned.
            fontIds.insert(resource, QFontDatabase::addApplicationFont(qrcPath(resource)));
        }
    }

    void fontRegistersItsFamily_data() { addFontRows(); }
    void fontRegistersItsFamily()
    {
        QFETCH(QString, resource);
        QFETCH(QString, family);
        const int id = fontIds.value(resource, -1);
        QVERIFY2(id != -1, qPrintable(resource + " did not load"));
        QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{family});
        QFont font(family);
        font.setPixelSize(17);
        // QFontInfo describes the font that was really picked, so a substitute for a missing
        // family shows up under its own name.
        QCOMPARE(QFontInfo(font).family(), family);
    }

    void fontLoaderReportsFamily_data() { addFontRows(); }
    void fontLoaderReportsFamily()
    {
        QFETCH(QString, resource);
        QFETCH(QString, family);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The component has no base address, so the source must be a complete qrc URL.
        component.setData(
            QStringLiteral("import QtQuick 2.12\nFontLoader { source: \"qrc:/%1\" }").arg(resource).toUtf8(), QUrl());
        QScopedPointer<QObject> loader(component.create());
        QVERIFY2(loader, qPrintable(component.errorString()));
        // The status is polled because the loader may become ready after create has returned.
        QTRY_COMPARE(loader->property("status").toInt(), 1); // FontLoader.Ready
        QCOMPARE(loader->property("name").toString(), family);
    }

    // Every character a title or menu text uses, and in icon fonts every icon, has a glyph of the
    // font itself (no fallback), drawn inside the line so that a Text item does not clip it.
    void fontHasEveryGlyph_data() { addFontRows(); }
    void fontHasEveryGlyph()
    {
        QFETCH(QString, resource);
        QFETCH(QString, family);
        QFETCH(bool, icons);
        QFile file(qrcPath(resource));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A raw font looks at its own character table and nothing else, so supportsCharacter
        // cannot be satisfied by a fallback font.
        const QRawFont raw(file.readAll(), 64);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), family);
        QFont font(family);
        font.setPixelSize(17);
        const QFontMetrics metrics(font);

        // Codes whose glyph must have an outline. Spaces are left out because their glyph is
        // rightly blank; the next loop still requires them to exist.
        QVector<uint> inked = icons ? iconCodes : QVector<uint>();
        for (uint code : textCodes) {
            if (!QChar::isSpace(code))
                inked << code;
        }
        for (uint code : textCodes + (icons ? iconCodes : QVector<uint>())) {
            QVERIFY2(raw.supportsCharacter(code), qPrintable(hex(code) + " missing"));
            QVERIFY2(metrics.inFontUcs4(code), qPrintable(hex(code) + " not in " + family));
        }
        for (uint code : inked) {
            // A code above U+FFFF takes two UTF-16 units in the string but must still map to one
            // glyph.
            const QVector<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&code, 1));
            QCOMPARE(glyphs.size(), 1);
            QVERIFY2(!raw.pathForGlyph(glyphs.first()).isEmpty(), qPrintable(hex(code) + " is blank"));
            if (iconCodes.contains(code)) {
                const QRectF box = raw.boundingRect(glyphs.first());
                // Glyph boxes have y growing downwards from the baseline at 0, so the line reaches
                // from -ascent to descent. With an ascent of 50, a top of -48 fits and one of -52
                // does not.
                QVERIFY2(box.top() >= -raw.ascent() && box.bottom() <= raw.descent(),
                         qPrintable(hex(code) + " leaves the line"));
            }
        }
    }

    void imageLoads_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QSize>("size");
        for (const QJsonValue &image : manifest.value("images").toArray()) {
            const QJsonObject entry = image.toObject();
            const QString resource = entry.value("resource").toString();
            QTest::newRow(qPrintable(resource))
                << resource << QSize(entry.value("width").toInt(), entry.value("height").toInt());
        }
    }
    void imageLoads()
    {
        QFETCH(QString, resource);
        QFETCH(QSize, size);
        const QImage image(qrcPath(resource));
        QVERIFY2(!image.isNull(), qPrintable(resource + " did not load"));
        QCOMPARE(image.size(), size);
        // A drawing that failed to render comes out fully transparent.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        // Counts pixels that are more than half opaque; the comparison adds 1 or 0.
        int opaque = 0;
        for (int y = 0; y < argb.height(); ++y) {
            for (int x = 0; x < argb.width(); ++x)
                opaque += qAlpha(argb.pixel(x, y)) > 128;
        }
        // More than a tenth of the area must be covered: a 64 by 64 image has 4096 pixels, the
        // division gives 409, so 410 are needed.
        QVERIFY2(opaque > size.width() * size.height() / 10, qPrintable(resource + " is nearly empty"));
    }

    // main.cpp sets the window icon through this shorter path.
    void applicationIconPathOfStartUp() { QVERIFY(!QImage(QStringLiteral(":images/icon.png")).isNull()); }
};

QTEST_MAIN(UiResourcesTest)
#include "tst_uiresources.moc"
