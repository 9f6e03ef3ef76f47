// The rules the controls share on every platform; each platform's controls.cpp builds the
// rest.

#include "forms.h"

#include "framework_internal.h"

int framework::percentOf(int progress, int minValue, int maxValue)
{
    if (maxValue <= minValue)
        return 0;
    // 64 bits so that the product cannot overflow.
    return static_cast<int>(static_cast<long long>(progress - minValue) * 100 /
                            (static_cast<long long>(maxValue) - minValue));
}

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
