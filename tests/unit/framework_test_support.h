#pragma once
// Helpers shared by the framework's tests; the pumps live in framework_main.cpp.

#include "framework/timer.h"
#include "framework/form.h"
#include "framework/error_box.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs the event loop until `done` holds or `limit` passes; true when it held.
bool pumpUntil(const std::function<bool()> &done,
               std::chrono::seconds limit = std::chrono::seconds(60));
// Runs the event loop for `duration`.
void pumpFor(std::chrono::milliseconds duration);

// Enables a new timer of `form` on a thread of its own that runs no event loop, where no timer
// can start: the message of what it raised (empty for nothing) and whether it ended enabled.
struct TimerOffTheLoop {
    std::string message;
    bool enabled = true;
};
inline TimerOffTheLoop enableTimerOffTheLoop(TForm &form)
{
    TimerOffTheLoop result;
    std::thread worker([&] {
        TTimer timer(form);
        try {
            timer.SetEnabled(true);
        } catch (const EOutOfResources &error) {
            result.message = error.what();
        }
        result.enabled = timer.Enabled();
    });
    worker.join();
    return result;
}

// Records what the error box would show, for the life of the object.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder()
    {
        setErrorBoxPresenter([this](const std::string &title, const std::string &text) {
            boxes.push_back({title, text});
        });
    }
    ~ErrorBoxRecorder() { setErrorBoxPresenter({}); }
    ErrorBoxRecorder(const ErrorBoxRecorder &) = delete;
    ErrorBoxRecorder &operator=(const ErrorBoxRecorder &) = delete;
    struct Box {
        std::string title;
        std::string text;
    };
    std::vector<Box> boxes;
};
