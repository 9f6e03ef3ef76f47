#pragma once
// The window framework: application and message loop, the main window, controls and timers.
// The platform stays behind these classes: Qt on Linux, Win32 on Windows.

#include "classes.h"

#include <functional>
#include <memory>
#include <string>

class TForm;
namespace framework {
struct Access;
}

enum TCursor { crDefault, crHourGlass };

// A control placed on a form; the form owns it.
class TControl : public TObject {
public:
    ~TControl() override;
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;
    void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    void SetTop(int top);
    int Width() const;
    int Height() const;
    bool Visible() const;
    void SetVisible(bool visible);
    void SetCursor(TCursor cursor);

    struct Impl;
protected:
    explicit TControl(std::unique_ptr<Impl> impl);
    friend struct framework::Access;
    std::unique_ptr<Impl> m_impl;
};

// Horizontal progress bar, no text.
class TProgressBar : public TControl {
public:
    explicit TProgressBar(TForm &owner);
    int Min() const;
    int Max() const;
    void SetRange(int min, int max);
    int Position() const;
    void SetPosition(int position);
};

// Horizontal gauge: black bar on white, single border, centred whole percent ("%d%%"),
// repainted at once when the shown percentage changes.
class TGauge : public TControl {
public:
    explicit TGauge(TForm &owner);
    int MinValue() const;
    int MaxValue() const;
    void SetRange(int minValue, int maxValue);
    int Progress() const;
    void SetProgress(int progress);
    int PercentDone() const;
    // Headless on a terminal, the progress line counts this gauge over all its passes (a pass
    // starts again where the progress goes back) as one job of `steps` steps, from 0 to 100%;
    // the gauge itself is unchanged. 0, the default: each pass shows the gauge's percentage.
    void setTerminalTotal(int steps);
};

// Timer on the main thread; its OnTimer runs inside the framework's guard.
class TTimer : public TObject {
public:
    explicit TTimer(TForm &owner);
    ~TTimer() override;
    TTimer(const TTimer &) = delete;
    TTimer &operator=(const TTimer &) = delete;
    bool Enabled() const;
    // Raises EOutOfResources("Not enough timers available") when the system has none.
    void SetEnabled(bool enabled);
    int Interval() const; // default 1000
    void SetInterval(int milliseconds); // 0 stops the ticks; a negative interval is refused
    int Tag = 0;
    TNotifyEvent OnTimer;

    struct Impl;
private:
    bool m_enabled = false;
    int m_interval = 1000;
    std::unique_ptr<Impl> m_impl;
};

// A top-level window. OnCreate runs once its derived constructor has made the components
// (TApplication::CreateForm); OnActivate on every activation.
class TForm : public TObject {
public:
    TForm();
    ~TForm() override;
    TForm(const TForm &) = delete;
    TForm &operator=(const TForm &) = delete;

    void SetCaption(const std::string &caption);
    void SetPosition(int left, int top);     // screen pixels, not centred
    void SetClientSize(int width, int height);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientHeight(int height);
    void SetFixedSingleBorder();             // fixed size, system menu and minimise only
    void SetCursor(TCursor cursor);
    void SetFont(const std::string &name, int heightPixels); // falls back to a sans-serif
    void SetIconResource(const std::string &name); // "MAINICON": the program's own icon

    void Repaint(); // immediate, synchronous
    void Close();   // the main form's close ends the message loop

    TNotifyEvent OnCreate;
    TNotifyEvent OnActivate;

    struct Impl;
private:
    friend struct framework::Access;
    std::unique_ptr<Impl> m_impl;
};

// SIGINT, SIGTERM and SIGHUP close the main window as its close button does (where the system
// has them). Call it first thing in main: a signal that comes before the message loop runs
// waits until it can close the window.
void catchTerminationSignals();

class TApplication {
public:
    // Before anything else but catchTerminationSignals: the command line, the display (or
    // headless mode), the main thread's call queue.
    void Initialize(int &argc, char **argv);
    // Makes the main form, then runs its OnCreate.
    template <class F> F &CreateForm()
    {
        auto form = std::make_unique<F>();
        F &ref = *form;
        adoptMainForm(std::move(form));
        return ref;
    }
    // Shows the main form and runs the message loop until it closes; then ends the process
    // with exit code 0.
    [[noreturn]] void Run();
    // The executable's file name up to its first ".", every character after the first in lower
    // case.
    std::string Title() const;
    // The same rule for any executable path.
    static std::string titleOf(const std::string &path);

private:
    void adoptMainForm(std::unique_ptr<TForm> form);
};

extern TApplication Application;

// The standard error box: modal, error icon, OK, titled Application.Title(); "." appended when
// the message is not empty and its last character sorts after ".". Where there is no display it
// goes to standard error as "Varkesh: <message>" and the process ends with exit code 1.
void ShowException(const std::string &message);
// The message as the box shows it.
std::string errorBoxText(const std::string &message);

// Who shows the box: by default the platform's modal box (or standard error and exit code 1
// without a display). Tests put a recorder here. Returns the one it replaces; an empty one
// restores the default.
using ErrorBoxPresenter = std::function<void(const std::string &title, const std::string &text)>;
ErrorBoxPresenter setErrorBoxPresenter(ErrorBoxPresenter presenter);

// A headless run on a terminal (standard error a TTY) tells its user what happened on lines of
// their own, above its one-line progress. In a window, on a pipe or in a file: nothing.
void showOnTerminal(const std::string &line);

// Ends the process at once with the exit code, after flushing output.
[[noreturn]] void Halt(int exitCode);
