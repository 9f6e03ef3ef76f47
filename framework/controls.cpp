// The rules the controls share on every platform; each platform's controls.cpp builds the
// rest.

#include "framework/timer.h"

#include "framework/framework_internal.h"

void framework::checkRange(int min, int max)
{
    if (min > max)
        throw Exception("Value must be between " + std::to_string(min) + " and " +
                        std::to_string(max));
}

bool TTimer::Enabled() const
{
    return m_enabled;
}

int TTimer::Interval() const
{
    return m_interval;
}

void TTimer::SetInterval(int milliseconds)
{
    if (milliseconds < 0)
        throw Exception("Timer interval must not be negative: " + std::to_string(milliseconds));
    if (milliseconds == m_interval)
        return;
    m_interval = milliseconds;
    if (m_enabled)
        SetEnabled(true); // the new interval counts from now
}
