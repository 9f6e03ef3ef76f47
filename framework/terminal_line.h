#pragma once
// Lines for the user of a headless run on a terminal.

#include <string>

// A headless run on a terminal (standard error a TTY) tells its user what happened on lines of
// their own, above its one-line progress. In a window, on a pipe or in a file: nothing.
void showOnTerminal(const std::string &line);
