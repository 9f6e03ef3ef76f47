#pragma once
// The application object and its message loop.

#include "framework/form.h"

#include <memory>
#include <string>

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
    // with ExitCode (halt.h).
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
