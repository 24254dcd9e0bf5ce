#include "tuning/ScaleGenerators.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double octaveCents = 1200.0;

// Arguments beyond this many cents (about 800,000 octaves) mean nothing musically; bringing
// them down keeps every multiple of the generator finite and exactly foldable.
constexpr double largestSensibleCents = 1.0e9;

double limitPeriod (double period) noexcept
{
    if (std::isnan (period))
        period = octaveCents;

    return std::max (std::min (period, 2400.0), 100.0);
}
}

std::vector<double> generateEdoScale (int divisions, double period)
{
    const auto count = std::clamp (divisions, 2, 72);
    const auto step = limitPeriod (period) / count;

    std::vector<double> scale;
    scale.reserve ((size_t) count + 1);

    for (int k = 0; k <= count; ++k)
        scale.push_back (k * step);

    return scale;
}

std::vector<double> generateHarmonicScale (int start, int end)
{
    const auto first = std::max (std::min (start, 32), 1);
    const auto last = std::max (std::min (end, 64), first + 1);

    std::vector<double> values;
    values.reserve ((size_t) (last - first) + 1);
    values.push_back (0.0);

    for (int harmonic = first + 1; harmonic <= last; ++harmonic)
        values.push_back (octaveCents * std::log2 ((double) harmonic / (double) first));

    return normaliseScale (values, octaveCents);
}

std::vector<double> generateRank2Scale (double generator, double period, int count)
{
    if (std::isnan (period))
        period = octaveCents;

    if (std::isnan (generator))
        generator = 1.0;

    period = std::clamp (period, -largestSensibleCents, largestSensibleCents);
    generator = std::clamp (generator, -largestSensibleCents, largestSensibleCents);

    // The generator is limited by the period as passed, before the period's own limits.
    const auto g = std::max (std::min (generator, period - 1.0), 1.0);
    const auto p = limitPeriod (period);
    const auto n = std::clamp (count, 3, 31);

    std::vector<double> values;
    values.reserve ((size_t) n);
    values.push_back (0.0);

    for (int k = 1; k < n; ++k)
    {
        const auto multiple = (k + 1) / 2;
        values.push_back ((k % 2 == 1 ? multiple : -multiple) * g);
    }

    return normaliseScale (values, p);
}

std::vector<double> normaliseScale (std::vector<double>& values, double period)
{
    if (! std::isfinite (period) || period <= 0.0)
        period = octaveCents;

    values.erase (std::remove_if (values.begin(), values.end(), [] (double v) { return ! std::isfinite (v); }),
                  values.end());

    for (auto& v : values)
    {
        // A remainder rather than repeated steps: exact, and it ends for any size.
        v = std::fmod (v, period);

        if (v < 0.0)
            v += period;

        if (v >= period) // a tiny negative value plus the period can round up to it
            v -= period;
    }

    std::sort (values.begin(), values.end());

    std::vector<double> kept;
    kept.reserve (values.size() + 1);

    for (auto v : values)
        if (kept.empty() || v - kept.back() >= 0.1)
            kept.push_back (v);

    kept.push_back (period);
    values = kept;
    return kept;
}
