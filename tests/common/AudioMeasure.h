#pragma once

// Small measuring tools for the audio tests: levels, tone amplitude at a frequency, peaks.

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace AudioTest
{
constexpr double pi = 3.14159265358979323846;

/** Amplitude of the component at frequency hz in x[start, start + length), Hann-windowed
    (a sine of amplitude A reads A when the window holds many cycles). */
inline double toneAmplitude (const float* x, int length, double hz, double sampleRate)
{
    double re = 0, im = 0, windowSum = 0;
    for (int i = 0; i < length; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / length);
        const double angle = 2.0 * pi * hz * i / sampleRate;
        re += w * x[i] * std::cos (angle);
        im -= w * x[i] * std::sin (angle);
        windowSum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / windowSum;
}

inline double rms (const float* x, int length)
{
    double sum = 0;
    for (int i = 0; i < length; ++i)
        sum += (double) x[i] * x[i];
    return length > 0 ? std::sqrt (sum / length) : 0.0;
}

inline float peak (const float* x, int length)
{
    float p = 0;
    for (int i = 0; i < length; ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline bool allFinite (const float* x, int length)
{
    for (int i = 0; i < length; ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}

/** True when any sample is a non-zero denormal. */
inline bool anyDenormal (const float* x, int length)
{
    for (int i = 0; i < length; ++i)
        if (x[i] != 0.0f && std::fpclassify (x[i]) == FP_SUBNORMAL)
            return true;
    return false;
}

inline double toDecibels (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-30)); }

/** Frequency of the strongest spectral peak near guessHz, refined by a golden-section search
    on toneAmplitude (precision far below a cent over a long window). */
inline double refinePeakFrequency (const float* x, int length, double guessHz, double searchHz, double sampleRate)
{
    double lo = guessHz - searchHz, hi = guessHz + searchHz;
    const double ratio = 0.6180339887498949;
    for (int iteration = 0; iteration < 40; ++iteration)
    {
        const double a = hi - ratio * (hi - lo);
        const double b = lo + ratio * (hi - lo);
        if (toneAmplitude (x, length, a, sampleRate) > toneAmplitude (x, length, b, sampleRate))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

/** Instantaneous frequency, in hertz, of the component near hz, one value every `step`
    samples: the signal is shifted down by hz, low-passed by four one-pole sections at
    cutoffHz (which keeps neighbouring components out) and the phase advance of the result
    over each step is read as a frequency. The first values carry the filters' start-up. */
inline std::vector<float> frequencyTrack (const float* x, int length, double hz, double sampleRate,
                                          double cutoffHz, int step)
{
    const double a = 1.0 - std::exp (-2.0 * pi * cutoffHz / sampleRate);
    std::complex<double> stages[4] {};
    std::complex<double> previous {};
    std::vector<float> track;
    for (int i = 0; i < length; ++i)
    {
        const double angle = 2.0 * pi * hz * i / sampleRate;
        std::complex<double> z = (double) x[i] * std::complex<double> (std::cos (angle), -std::sin (angle));
        for (auto& s : stages)
        {
            s += a * (z - s);
            z = s;
        }
        if (i % step == step - 1)
        {
            if (i >= step)
                track.push_back ((float) (hz + std::arg (z * std::conj (previous)) * sampleRate / (2.0 * pi * step)));
            previous = z;
        }
    }
    return track;
}

/** The track with its mean taken away (what a modulation adds to the centre frequency). */
inline std::vector<float> withoutMean (std::vector<float> track)
{
    double mean = 0;
    for (auto v : track)
        mean += v;
    mean /= std::max<size_t> (1, track.size());
    for (auto& v : track)
        v = (float) (v - mean);
    return track;
}
} // namespace AudioTest
