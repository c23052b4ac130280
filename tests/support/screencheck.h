#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>

class QQuickItem;
class QQuickWindow;
class QScreen;

// What a user sees of a window, read from its drawn items and its pixels
// rather than from the properties a test could set: a text that is hidden,
// cut, outside the window or drawn over by another item counts as not seen.
namespace ScreenCheck {

// The text an item draws, as drawn: plain text of rich text, in capitals
// when its font sets them. Empty for items that draw no text.
QString drawnText(QQuickItem *item);

// Where the item's text is drawn, in window coordinates (its content, not
// the whole item), cut to the clipping items above it.
QRectF drawnRect(QQuickItem *item);

// The visible text items of the window that show text whole or within a
// longer text, whole.
QList<QQuickItem *> textItems(QQuickWindow *window, const QString &text);

// Why the window does not show each of texts whole, one line per fault
// ("Cancelar: covered by ..."); empty when every text is seen. A text is
// seen when an item draws it (a longer text holding it counts) visible and
// opaque, not elided or cut, inside the window and inside every item that
// clips it, with no item drawn after it over it and no other text over it.
QStringList unseenTexts(QQuickWindow *window, const QStringList &texts);

// Moves the pointer to the screen's far corner, off every window, so that
// no control is drawn hovered.
void parkPointer(QScreen *screen);

// The colour the window shows at a point of a control's background, away
// from its text: the window's pixels as the screen has them.
QColor shownColour(QQuickWindow *window, QQuickItem *control);

// Each of a control's visible buttons (by objectName, below root) whose
// background is not drawn in colour; empty when all are.
QStringList wronglyColoured(QQuickWindow *window, QQuickItem *root, const QStringList &buttons, const QColor &colour);

// What a user cannot see of the window once it has settled (an opening
// dialog fades in): the texts' faults, then those of the buttons below
// root not drawn in colour; empty when all is seen.
QStringList faultsOnceSettled(QQuickWindow *window, const QStringList &texts, QQuickItem *root,
                              const QStringList &buttons, const QColor &colour);

} // namespace ScreenCheck
