// The rules the progress bar and the gauge share on every platform.

#include "framework/classes.h"
#include "framework/framework_internal.h"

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
