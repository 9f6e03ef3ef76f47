#pragma once
// The Qt framework's internals, between its own files and the Linux tests. Qt types are only
// named.

class QWidget;
class TControl;
class TForm;

namespace framework {

QWidget *widgetOf(TForm &form);
QWidget *widgetOf(TControl &control);

// Whether the process runs in the C library's secure mode (file capabilities, set-id).
bool inSecureMode();
// Clears every environment variable but the session's display, authority file, runtime and
// home folders, locale and time zone. Before any thread exists.
void keepOnlySessionEnvironment();

} // namespace framework
