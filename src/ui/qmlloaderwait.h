#pragma once

class QQmlEngine;

// Returns once the engine's loader thread has done the work queued on it.
// Qt crashes when an engine is torn down while that thread still works, as
// it may for a moment after a load the engine has already reported done.
void waitForQmlLoader(QQmlEngine &engine);
