#include "engine/ThreeBandEq.h"

float ThreeBandEq::decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

void ThreeBandEq::makeLowShelf()
{
    *lowShelf.state = ArrayCoefficients::makeLowShelf ((double) sampleRate, lowShelfFrequency, shelfQ,
                                                       decibelsToGain (lowGain));
}

void ThreeBandEq::makePeak()
{
    *peak.state = ArrayCoefficients::makePeakFilter ((double) sampleRate, midFrequency, peakQ,
                                                     decibelsToGain (midGain));
}

void ThreeBandEq::makeHighShelf()
{
    *highShelf.state = ArrayCoefficients::makeHighShelf ((double) sampleRate, highShelfFrequency, shelfQ,
                                                         decibelsToGain (highGain));
}

void ThreeBandEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;

    lowShelf.prepare (spec);
    peak.prepare (spec);
    highShelf.prepare (spec);

    makeLowShelf();
    makePeak();
    makeHighShelf();
}

void ThreeBandEq::reset()
{
    lowShelf.reset();
    peak.reset();
    highShelf.reset();
}

void ThreeBandEq::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    // A value that is not a number never equals anything, so it always counts as changed.
    if (! juce::exactlyEqual (lowGain, lastLowGain))
    {
        makeLowShelf();
        lastLowGain = lowGain;
    }

    if (! juce::exactlyEqual (midGain, lastMidGain) || ! juce::exactlyEqual (midFrequency, lastMidFrequency))
    {
        makePeak();
        lastMidGain = midGain;
        lastMidFrequency = midFrequency;
    }

    if (! juce::exactlyEqual (highGain, lastHighGain))
    {
        makeHighShelf();
        lastHighGain = highGain;
    }

    lowShelf.process (context);
    peak.process (context);
    highShelf.process (context);
}
