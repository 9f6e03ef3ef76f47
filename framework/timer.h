#pragma once
// The timer of a form.

#include "framework/classes.h"

#include <memory>

class TForm;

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
