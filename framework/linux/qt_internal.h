#pragma once
// Between the Qt framework's own files only.

#include "forms.h"

#include <QIcon>

class QObject;
class QWidget;

namespace framework {

// The main window is gone: every loop ends (a modal box's too) and nothing queued is served any
// more; Run then ends the process. (application.cpp)
void endMessageLoop();
// Closes the main window as its close button does; without one the process ends with 0.
void closeMainForm();
// From now on the wake-ups of the main-thread call are ignored. (main_thread_call.cpp)
void stopMainThreadCalls();
// The signals caught so far, and those to come, close the main window from the loop that
// `owner`'s thread runs. (signals.cpp)
void watchTerminationSignals(QObject *owner);
void applyCursor(QWidget &widget, TCursor cursor);
// The program's icon, MAINICON (icon.cpp): packaging/trelvano.svg drawn at build time into
// RGBA bytes, rows top first (packaging/make_icon.py).
QIcon mainIcon();
extern const int kMainIconSize;
extern const unsigned char kMainIconPixels[];

} // namespace framework
