#pragma once
// Helpers shared by the framework's tests.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Runs the message loop until done() holds or the generous limit has passed; returns done().
bool pumpUntil(const std::function<bool()> &done,
               std::chrono::seconds limit = std::chrono::seconds(60));
// Runs the message loop for about the given time (for checks that something does not happen).
void pumpFor(std::chrono::milliseconds duration);

// Records what the error box would show, for the life of the object.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder();
    ~ErrorBoxRecorder();
    struct Box {
        std::string title;
        std::string text;
    };
    std::vector<Box> boxes;
};

// A fresh empty folder, removed with everything in it at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);
std::vector<std::string> folderEntries(const std::string &path); // sorted, without . and ..
