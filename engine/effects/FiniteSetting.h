#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** A setting from outside, kept within [lowest, highest], the range an effect is built for; a
    value that is not a finite number leaves the setting as it was. The effects' setters pass
    everything through this, so that no value a host can send makes them unstable. */
inline float keepFinite (float value, float current, float lowest, float highest) noexcept
{
    return std::isfinite (value) ? juce::jlimit (lowest, highest, value) : current;
}
