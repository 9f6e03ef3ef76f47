#pragma once
// The standard error box.

#include <functional>
#include <string>

// Modal, error icon, OK, titled Application.Title(); "." appended when the message is not
// empty and its last character sorts after ".". Where there is no display it goes to standard
// error as "Varkesh: <message>" and the process ends with exit code 1.
void ShowException(const std::string &message);
// The message as the box shows it.
std::string errorBoxText(const std::string &message);
// A file error as the box tells it, naming its file: "cannot write <path>: <message>"; the
// message alone when there is no path.
std::string fileErrorMessage(const std::string &path, const std::string &message);
// A refusal to go on, shown as an error is (the box, its title, its text), except that where
// there is no display it goes to standard error without ending the process: the caller ends it
// with the refusal's exit code.
void ShowRefusal(const std::string &message);
// A refusal to start that standard error has told already: shown in the error box as well
// where there is a window (whoever started the program from a desktop sees no terminal);
// nothing without one. The caller ends the process.
void ShowRefusalBox(const std::string &message);

// Who shows the box: by default the platform's modal box (or standard error and exit code 1
// without a display). Tests put a recorder here. Returns the one it replaces; an empty one
// restores the default.
using ErrorBoxPresenter = std::function<void(const std::string &title, const std::string &text)>;
ErrorBoxPresenter setErrorBoxPresenter(ErrorBoxPresenter presenter);
