/*
 * Checks a window as a user sees it: whether expected texts are really drawn, whole and uncovered,
 * and whether buttons show the right colour. Text faults come from geometry alone: the item tree
 * is flattened into paint order, and each text's content box is compared with the window, the
 * clipping ancestors and what is painted before and after it. Colours are read from a grab of the
 * screen instead. Both checks return lists of readable fault lines, empty when nothing is wrong,
 * and faultsOnceSettled() repeats them until they come out empty or the wait runs out. Rectangles
 * are in scene coordinates unless a function says otherwise.
 */
#include "screencheck.h"

#include "popuphelper.h"

#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QTextDocument>

#include <algorithm>

namespace ScreenCheck {
namespace {

bool isText(const QObject *item)
{
    // Compared by class name, as these Qt Quick classes have no public headers; inherits() also
    // accepts types derived from them.
    return item->inherits("QQuickText") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput");
}

qreal effectiveOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

bool isShown(const QQuickItem *item)
{
    return item->isVisible() && item->width() > 0 && item->height() > 0 && effectiveOpacity(item) > 0.01;
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The text's content box in its own coordinates, placed as its alignment
// and padding place it.
QRectF contentBox(const QQuickItem *item)
{
    const qreal left = item->property("leftPadding").toReal();
    const qreal right = item->property("rightPadding").toReal();
    const qreal top = item->property("topPadding").toReal();
    const qreal bottom = item->property("bottomPadding").toReal();
    const qreal width = item->property("contentWidth").toReal();
    const qreal height = item->property("contentHeight").toReal();
    const qreal roomX = item->width() - left - right;
    const qreal roomY = item->height() - top - bottom;
    // The effective alignment accounts for mirrored layouts; items without that property fall back
    // to the plain one.
    const int horizontal = item->property("effectiveHorizontalAlignment").isValid()
                               ? item->property("effectiveHorizontalAlignment").toInt()
                               : item->property("horizontalAlignment").toInt();
    const int vertical = item->property("verticalAlignment").toInt();
    // An item 200 wide with paddings of 10 has room for 180. Content 60 wide then starts at 10
    // when left aligned, at 130 when right aligned and at 70 when centred. Content larger than the
    // room gets a start before the padding when centred or right aligned, which shows up later as
    // a cut or an overflow.
    qreal x = left;
    if (horizontal & Qt::AlignRight)
        x = left + roomX - width;
    else if (horizontal & Qt::AlignHCenter)
        x = left + (roomX - width) / 2;
    qreal y = top;
    if (vertical & Qt::AlignBottom)
        y = top + roomY - height;
    else if (vertical & Qt::AlignVCenter)
        y = top + (roomY - height) / 2;
    return QRectF(x, y, width, height);
}

// The part of a scene rectangle that the clipping items above item (and
// item itself) let through; clipper names the first that cuts it.
QRectF clipped(const QQuickItem *item, QRectF rect, QString *clipper = nullptr)
{
    // Starts at the item itself, since an item's own clip also cuts its content. The rectangle
    // shrinks on the way up, so each ancestor is compared with what the ones below it left over.
    for (const QQuickItem *above = item; above; above = above->parentItem()) {
        if (!above->clip())
            continue;
        const QRectF cut = rect.intersected(sceneRect(above));
        if (clipper && clipper->isEmpty() && cut != rect)
            *clipper = above->objectName().isEmpty() ? QString::fromLatin1(above->metaObject()->className())
                                                     : above->objectName();
        rect = cut;
    }
    return rect;
}

QString describe(const QQuickItem *item)
{
    QString name = item->objectName();
    if (name.isEmpty())
        name = QString::fromLatin1(item->metaObject()->className());
    // The cast is needed only because drawnText() takes a non-const item.
    const QString text = drawnText(const_cast<QQuickItem *>(item));
    if (!text.isEmpty())
        name +=
            QStringLiteral(" \"") + text.left(30).replace(QLatin1Char('\n'), QStringLiteral("\\n")) + QLatin1Char('"');
    const QRectF rect = sceneRect(item);
    return name + QStringLiteral(" at %1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// Whether an item puts pixels on the screen, and where. Text items draw
// their content box; a rectangle with no fill only its border; a ripple
// only while pressed or hovered, which a test's pointer never is.
bool paints(const QQuickItem *item, QRectF *where, QRectF *hole)
{
    *hole = QRectF();
    // Layout items and other plain containers lack this flag: they have a size but draw nothing,
    // so they cannot cover a text.
    if (!(item->flags() & QQuickItem::ItemHasContents) || !isShown(item))
        return false;
    if (QByteArray(item->metaObject()->className()).contains("Ripple"))
        return false;
    // A layer's source shows again what its item draws, where the item is.
    if (item->inherits("QQuickShaderEffectSource"))
        return false;
    if (isText(item)) {
        *where = clipped(item, item->mapRectToScene(contentBox(item)));
        return !drawnText(const_cast<QQuickItem *>(item)).isEmpty();
    }
    *where = clipped(item, sceneRect(item));
    if (item->inherits("QQuickRectangle")) {
        // A transparent fill with a visible border still paints. The hole is then the inside of
        // the border: a 100x50 rectangle with a border of 2 leaves 96x46 open, and a text within
        // it counts as uncovered.
        const bool filled = item->property("color").value<QColor>().alpha() > 0;
        QObject *border = item->property("border").value<QObject *>();
        const qreal borderWidth = border ? border->property("width").toReal() : 0;
        const bool bordered = border && borderWidth > 0 && border->property("color").value<QColor>().alpha() > 0;
        if (!filled && !bordered)
            return false;
        if (!filled)
            *hole = where->adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
    }
    return true;
}

// Lists the visible items from bottom to top as Qt Quick paints them: children with negative z,
// then the item, then its other children. A later entry is drawn over an earlier one.
void paintOrder(QQuickItem *item, QList<QQuickItem *> &order)
{
    if (!item->isVisible())
        return;
    QList<QQuickItem *> children = item->childItems();
    // The sort must be stable, because siblings with equal z are painted in the order in which
    // they were added.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (QQuickItem *child : children) {
        if (child->z() < 0)
            paintOrder(child, order);
    }
    order << item;
    for (QQuickItem *child : children) {
        if (child->z() >= 0)
            paintOrder(child, order);
    }
}

// An item counts as below itself, so callers need no separate check for equality.
bool isBelow(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (; item; item = item->parentItem()) {
        if (item == ancestor)
            return true;
    }
    return false;
}

// The control an item is part of (a button, a field, a combo box): its
// parts are drawn together by design, a cursor over a placeholder included.
const QQuickItem *controlOf(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        for (const char *kind : {"QQuickAbstractButton", "QQuickComboBox", "QQuickTextInput", "QQuickTextEdit",
                                 "QQuickSlider", "QQuickProgressBar", "QQuickBusyIndicator"}) {
            if (item->inherits(kind))
                return item;
        }
    }
    return nullptr;
}

bool overlaps(const QRectF &a, const QRectF &b)
{
    // Less than half a pixel in either direction is taken as rounding, so neighbours that merely
    // touch do not overlap.
    const QRectF common = a.intersected(b);
    return common.width() > 0.5 && common.height() > 0.5;
}

// Whether an opaque fill drawn between two items of the paint order hides
// the area of the first (a dialog's background over the page behind it).
bool hiddenBetween(const QList<QQuickItem *> &order, int first, int last, const QRectF &area)
{
    // Both ends are left out. With a page text at 3, a dialog background at 7 and a dialog text at
    // 9, the background hides the page text, so the dialog text is not reported as drawn over it.
    for (int i = first + 1; i < last; ++i) {
        const QQuickItem *item = order.at(i);
        QRectF where, hole;
        // Only a rectangle with a full alpha fill, no hole and nearly full opacity counts, and it
        // alone must contain the whole area; several that cover it together do not.
        if (item->inherits("QQuickRectangle") && paints(item, &where, &hole) && hole.isNull()
            && item->property("color").value<QColor>().alpha() == 255 && effectiveOpacity(item) > 0.99
            && where.contains(area))
            return true;
    }
    return false;
}

// A text for a fault line: line breaks and icon glyphs spelt out.
QString readable(const QString &text)
{
    QString result;
    // Goes by code points rather than QChars, so a character outside the basic plane stays in one
    // piece. A private use glyph becomes its number, for example U+E5CD.
    for (const uint character : text.toUcs4()) {
        if (character == '\n')
            result += QStringLiteral("\\n");
        else if (QChar::category(character) == QChar::Other_PrivateUse)
            result += QStringLiteral("U+%1").arg(character, 4, 16, QLatin1Char('0')).toUpper();
        else
            result += QString::fromUcs4(&character, 1);
    }
    return result;
}

// The faults of one text item, as a user would see them.
QStringList faultsOf(QQuickWindow *window, QQuickItem *item, const QList<QQuickItem *> &order)
{
    QStringList faults;
    // A character its font lacks is drawn as a box.
    const QFontMetricsF metrics(item->property("font").value<QFont>());
    const QString text = drawnText(item);
    for (const uint character : text.toUcs4()) {
        if (!QChar::isSpace(character) && !QChar::isNonCharacter(character) && !metrics.inFontUcs4(character)) {
            faults << QStringLiteral("U+%1 missing from its font \"%2\"")
                          .arg(character, 4, 16, QLatin1Char('0'))
                          .arg(item->property("font").value<QFont>().family());
            // One missing character is enough to report; the rest would mostly repeat the same
            // font problem.
            break;
        }
    }
    if (item->property("truncated").toBool())
        faults << QStringLiteral("elided (%1 wide for %2)").arg(item->implicitWidth()).arg(item->width());
    if (item->inherits("QQuickTextInput")) {
        // A text input scrolls its content instead of eliding it, so a text that is too long shows
        // only in the content width. Half a pixel is allowed for rounding.
        const qreal room =
            item->width() - item->property("leftPadding").toReal() - item->property("rightPadding").toReal();
        if (item->property("contentWidth").toReal() > room + 0.5)
            faults << QStringLiteral("wider than its field");
    }
    // The content box is used, not the item's own size: a large item with a short text may reach
    // past the window as long as its text does not.
    const QRectF whole = item->mapRectToScene(contentBox(item));
    if (!QRectF(QPointF(0, 0), QSizeF(window->size())).contains(whole))
        faults << QStringLiteral("outside the window (%1,%2 %3x%4)")
                      .arg(whole.x())
                      .arg(whole.y())
                      .arg(whole.width())
                      .arg(whole.height());
    QString clipper;
    const QRectF drawn = clipped(item, whole, &clipper);
    if (drawn != whole)
        faults << QStringLiteral("cut by ") + clipper;

    // Turns true when the walk passes the item itself: entries before it are painted under the
    // text, entries after it over the text.
    bool after = false;
    int covers = 0;
    for (int i = 0; i < order.size(); ++i) {
        QQuickItem *other = order.at(i);
        if (other == item) {
            after = true;
            continue;
        }
        // Ancestors and descendants overlap the text by construction, as a panel does with its own
        // label, and are not faults.
        if (isBelow(other, item) || isBelow(item, other))
            continue;
        // The search starts at the parent because the item may be a control itself, such as a text
        // input inside a combo box. Other parts of the same control are passed over, except texts:
        // two texts on top of each other are a fault even there.
        const QQuickItem *control = controlOf(item->parentItem());
        if (control && !isText(other) && isBelow(other, control))
            continue;
        QRectF where, hole;
        if (!paints(other, &where, &hole) || !overlaps(where, drawn))
            continue;
        // The text sits wholly inside an unfilled frame, so the border does not touch it.
        if (!hole.isNull() && hole.contains(drawn))
            continue;
        if (after && ++covers <= 3)
            faults << QStringLiteral("covered by ") + describe(other);
        else if (isText(other) && !hiddenBetween(order, i, order.indexOf(item), where.intersected(drawn)))
            faults << QStringLiteral("drawn over ") + describe(other);
    }
    // Keeps the line short: with five covers the count adds "and 2 more over it".
    if (covers > 3)
        faults << QStringLiteral("and %1 more over it").arg(covers - 3);
    return faults;
}

} // namespace

QString drawnText(QQuickItem *item)
{
    if (!item || !isText(item))
        return QString();
    QString text;
    if (item->inherits("QQuickTextInput")) {
        // displayText is what appears on the screen, with mask characters in place of a password.
        text = item->property("displayText").toString();
    } else if (item->inherits("QQuickTextEdit")) {
        // The text property of a text edit may hold markup, while getText() returns the plain
        // characters in the given range.
        QMetaObject::invokeMethod(item, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0),
                                  Q_ARG(int, item->property("length").toInt()));
    } else {
        text = item->property("text").toString();
        const int format = item->property("textFormat").toInt(); // Text.PlainText is 0, Text.AutoText 2
        // Markup is reduced to plain text through a document, so "<b>Save</b>" compares as "Save".
        // For automatic format Qt's own guess decides whether the string is markup.
        if (format == 1 || format == 3 || format == 4 || (format == 2 && Qt::mightBeRichText(text))) {
            QTextDocument document;
            document.setHtml(text);
            text = document.toPlainText();
        }
    }
    // Line and paragraph separators become ordinary line breaks, so expected texts can be written
    // with \n.
    text.replace(QChar::LineSeparator, QLatin1Char('\n')).replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const QFont font = item->property("font").value<QFont>();
    // Font capitalization changes the drawing but not the property: "Save" in an all uppercase
    // font is compared as "SAVE". Small capitals count as uppercase too.
    switch (font.capitalization()) {
    case QFont::AllUppercase:
    case QFont::SmallCaps:
        return text.toUpper();
    case QFont::AllLowercase:
        return text.toLower();
    default:
        return text;
    }
}

QRectF drawnRect(QQuickItem *item)
{
    return clipped(item, item->mapRectToScene(contentBox(item)));
}

// Exact matches come before items that merely contain the text, each group in paint order, so the
// first entry is the best candidate.
QList<QQuickItem *> textItems(QQuickWindow *window, const QString &text)
{
    QList<QQuickItem *> exact, within;
    QList<QQuickItem *> order;
    paintOrder(window->contentItem(), order);
    for (QQuickItem *item : order) {
        if (!isText(item) || !isShown(item))
            continue;
        const QString drawn = drawnText(item);
        if (drawn == text)
            exact << item;
        else if (drawn.contains(text))
            within << item;
    }
    return exact + within;
}

QStringList unseenTexts(QQuickWindow *window, const QStringList &texts)
{
    QList<QQuickItem *> order;
    paintOrder(window->contentItem(), order);
    QStringList faults;
    for (const QString &text : texts) {
        const QList<QQuickItem *> items = textItems(window, text);
        const QString label = readable(text);
        if (items.isEmpty()) {
            // Listing what was drawn instead lets a failed test show a changed wording or a wrong
            // page without a screenshot.
            QStringList shown;
            for (QQuickItem *item : order) {
                if (isText(item) && isShown(item) && !drawnText(item).isEmpty())
                    shown << drawnText(item);
            }
            faults << label + QStringLiteral(": not drawn (drawn: ")
                          + shown.join(QStringLiteral(" | ")).replace(QLatin1Char('\n'), QStringLiteral("\\n")) + ')';
            continue;
        }
        QStringList first;
        bool seen = false;
        // One faultless item is enough, so a copy of the text hidden behind a dialog does no harm.
        // If every candidate has faults, those of the first are reported, which is an exact match
        // if there is one.
        for (QQuickItem *item : items) {
            const QStringList itemFaults = faultsOf(window, item, order);
            if (itemFaults.isEmpty()) {
                seen = true;
                break;
            }
            if (first.isEmpty())
                first = itemFaults;
        }
        if (!seen)
            faults << label + QStringLiteral(": ") + first.join(QStringLiteral("; "));
    }
    return faults;
}

// Moves the pointer into the screen's bottom right corner, so that it is unlikely to rest on a
// control and change its colour by hovering.
void parkPointer(QScreen *screen)
{
    QCursor::setPos(screen, screen->geometry().bottomRight());
}

QColor shownColour(QQuickWindow *window, QQuickItem *control)
{
    auto *background = control->property("background").value<QQuickItem *>();
    const QRectF box = sceneRect(background ? background : control);
    const QImage image = window->screen()->grabWindow(window->winId()).toImage();
    // Four units in from the left edge at half height, to stay clear of the border and of a
    // centred label: a background of 120x40 at 20,100 is read at 24,120. A point outside the grab
    // gives an invalid colour, which callers must check for.
    const QPoint point(qRound(box.left() + 4), qRound(box.center().y()));
    return image.valid(point) ? image.pixelColor(point) : QColor();
}

QStringList wronglyColoured(QQuickWindow *window, QQuickItem *root, const QStringList &buttons, const QColor &colour)
{
    QStringList faults;
    for (const QString &name : buttons) {
        auto *button = qobject_cast<QQuickItem *>(PopupHelper::findBelow(root, name));
        if (!button || !isShown(button)) {
            faults << name + QStringLiteral(": not shown");
            continue;
        }
        const QColor shown = shownColour(window, button);
        // The largest difference of a single channel counts, not their sum. Against 10,100,200 a
        // shown 14,100,206 differs by 6 and passes, while 14,100,207 differs by 7 and is a fault.
        const int distance = std::max({std::abs(shown.red() - colour.red()), std::abs(shown.green() - colour.green()),
                                       std::abs(shown.blue() - colour.blue())});
        if (!shown.isValid() || distance > 6)
            faults << name + QStringLiteral(": ") + shown.name() + QStringLiteral(" where ") + colour.name();
    }
    return faults;
}

QStringList faultsOnceSettled(QQuickWindow *window, const QStringList &texts, QQuickItem *root,
                              const QStringList &buttons, const QColor &colour)
{
    // Everything is computed anew at each call, so items created or moved while waiting are taken
    // into account.
    const auto faults = [&] { return unseenTexts(window, texts) + wronglyColoured(window, root, buttons, colour); };
    if (QTest::qWaitFor([&] { return faults().isEmpty(); }))
        return {};
    // Checked once more after the timeout, so the returned faults describe the window's latest
    // state; the list can still be empty if it settled just then.
    return faults();
}

} // namespace ScreenCheck
