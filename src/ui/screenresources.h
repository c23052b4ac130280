#pragma once

// What every window of the application draws with, made known to the whole
// process before its first window loads: the fonts of the resources (the
// icon glyphs, the menu's face, the one-time password's title) and the QML
// types the screens import. Each window has an engine of its own, and the
// popup windows load none of the main window's QML, so this is done once,
// here, for all of them. Answers whether every font was loaded; safe to
// call again.
bool prepareScreens();
