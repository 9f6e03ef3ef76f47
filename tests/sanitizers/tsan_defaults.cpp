// Built into every program of a ThreadSanitizer build, so that the suppressions hold however a
// test starts the program (as another user, with a cleared environment).

extern "C" const char *__tsan_default_suppressions()
{
    // Qt and the libraries under it (GLib's main loop, X11 and XCB, fonts, D-Bus, GL) are not built for
    // ThreadSanitizer: Qt's own worker threads (painting, thread pool, the display connection)
    // share their data under locks TSan cannot see. Only interceptors called from inside them
    // are ignored; our code stays instrumented and checked.
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libxcb.so.1\n"
           "called_from_lib:libX11.so.6\n"
           "called_from_lib:libfontconfig.so.1\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libXrender.so.1\n"
           "called_from_lib:libXext.so.6\n"
           "called_from_lib:libXcursor.so.1\n"
           "called_from_lib:libXi.so.6\n"
           "called_from_lib:libxkbcommon.so.0\n"
           "called_from_lib:libxkbcommon-x11.so.0\n"
           "called_from_lib:libGLX.so.0\n"
           "called_from_lib:libEGL.so.1\n"
           "called_from_lib:libGLdispatch.so.0\n"
           "called_from_lib:libfreetype.so.6\n"
           "called_from_lib:libharfbuzz.so.0\n"
           // The X and GL libraries (libX11, libXrender, libXfixes, ...; libGL*, libOpenGL, libEGL)
           // lock across their own calls in ways TSan takes for misuse.
           "mutex:libX\n"
           "mutex:libxcb\n"
           "mutex:libGL\n"
           "mutex:libOpenGL\n"
           "mutex:libEGL\n"
           "deadlock:libX\n"
           "deadlock:libxcb\n"
           // glibc's resolver grows its own scratch arrays; TSan cannot see glibc's ordering.
           "race:__libc_dynarray_emplace_enlarge\n";
}

// A report ends the program with a failure at once: programs here often end through _exit, which
// would skip the exit code TSan sets at a normal end.
extern "C" const char *__tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}
