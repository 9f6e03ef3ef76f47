// The application object's platform-free part: the main form it owns, the title, Halt.

#include "framework/form.h"
#include "framework/application.h"
#include "framework/halt.h"

#include "framework/framework_internal.h"
#include "framework/sysutils.h"

#include <stdexcept>

TApplication Application;
int ExitCode = 0;

namespace {

// Main thread only. Never destroyed before the process ends (framework::endProcess).
std::unique_ptr<TForm> g_mainForm;

} // namespace

TForm *framework::mainForm()
{
    return g_mainForm.get();
}

void TApplication::adoptMainForm(std::unique_ptr<TForm> form)
{
    if (g_mainForm)
        throw std::logic_error("TApplication::CreateForm: the program has one form");
    g_mainForm = std::move(form);
    TForm &created = *g_mainForm;
    // The components exist now; an error in the creation handler shows the box and the program
    // goes on, as with any other handler.
    if (created.OnCreate)
        framework::runGuarded([&created] { created.OnCreate(&created); });
}

std::string TApplication::titleOf(const std::string &path)
{
    // Windows also takes "/" and a drive's ":" as delimiters.
    const char *delimiters = PathDelim == '\\' ? "\\/:" : "/";
    const size_t delimiter = path.find_last_of(delimiters);
    std::string name =
        delimiter == std::string::npos ? path : path.substr(delimiter + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    for (size_t i = 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            name[i] = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

std::string TApplication::Title() const
{
    return titleOf(ParamStr(0));
}

void Halt(int exitCode)
{
    framework::endProcess(exitCode);
}
