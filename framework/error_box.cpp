// The standard error box: its text, who shows it, and the guard around every handler the
// framework dispatches. The platform's box itself is framework::showErrorBox.

#include "framework/application.h"
#include "framework/error_box.h"

#include "framework/framework_internal.h"

#include "framework/classes.h"

#include <cstdio>
#include <exception>
#include <mutex>

namespace {

// Held only while the presenter is swapped or copied, not while a box is up, so an open box does
// not block other threads that report errors.
std::mutex g_presenterMutex;
ErrorBoxPresenter g_presenter;

} // namespace

// "Disk full" becomes "Disk full.", while "Stop!" and an empty message stay as they are. The
// unsigned cast makes bytes from 0x80 up, as in UTF-8 text, sort after "." on every platform.
std::string errorBoxText(const std::string &message)
{
    // Compared as bytes: "!" and ")" sort before "." and get no dot; letters and digits do.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

ErrorBoxPresenter setErrorBoxPresenter(ErrorBoxPresenter presenter)
{
    std::lock_guard lock(g_presenterMutex);
    // The swap leaves the previous presenter in the by-value parameter, which is then returned.
    std::swap(g_presenter, presenter);
    return presenter;
}

std::string fileErrorMessage(const std::string &path, const std::string &message)
{
    return path.empty() ? message : "cannot write " + path + ": " + message;
}

namespace {

ErrorBoxPresenter currentPresenter()
{
    std::lock_guard lock(g_presenterMutex);
    // A copy, so the presenter runs without the lock and may itself call setErrorBoxPresenter
    // without deadlocking.
    return g_presenter;
}

} // namespace

void ShowException(const std::string &message)
{
    const std::string title = Application.Title();
    const std::string text = errorBoxText(message);
    if (ErrorBoxPresenter presenter = currentPresenter())
        presenter(title, text);
    else
        framework::showErrorBox(title, text);
}

void ShowRefusal(const std::string &message)
{
    const std::string title = Application.Title();
    const std::string text = errorBoxText(message);
    if (ErrorBoxPresenter presenter = currentPresenter()) {
        presenter(title, text);
    } else if (framework::isHeadless()) {
        framework::eraseTerminalProgress();
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
    } else {
        framework::showErrorBox(title, text);
    }
}

void framework::runGuarded(const std::function<void()> &handler)
{
    // EInOutError derives from std::exception, so its clause must come first or the file's path
    // would be lost from the message.
    try {
        handler();
    } catch (const EInOutError &error) {
        ShowException(fileErrorMessage(error.FileName, error.what()));
    } catch (const std::exception &error) {
        ShowException(error.what());
    } catch (...) {
        ShowException("Unknown error");
    }
}

void ShowRefusalBox(const std::string &message)
{
    // Without a display even an installed presenter is skipped, unlike in ShowRefusal.
    if (!framework::isHeadless())
        ShowException(message);
}
