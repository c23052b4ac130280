/*
 * Loads the resource fonts once per process, remembering whether all succeeded, and registers the
 * notice text type on each call.
 */
#include "ui/screenresources.h"

#include "ui/noticetext.h"

#include <QDebug>
#include <QFontDatabase>
#include <QStringList>

bool prepareScreens()
{
    static const bool loaded = [] {
        bool all = true;
        for (const char *font : {":/fonts/fontello.ttf", ":/fonts/fontello_storage.ttf",
                                 ":/fonts/AmpleSoft/AmpleSoft.otf", ":/fonts/otp.ttf"}) {
            // addApplicationFont answers -1 on failure; the loop still tries the remaining fonts.
            if (QFontDatabase::addApplicationFont(QLatin1String(font)) < 0) {
                qWarning() << "Font not loaded:" << font;
                all = false;
            }
        }
        return all;
    }();
    NoticeText::registerType();
    return loaded;
}
