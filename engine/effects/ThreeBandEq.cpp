/*
 * Applies three cascaded second-order bands to each channel, low shelf, then peak, then high
 * shelf, and keeps the output free of bursts when settings move. process first runs any moving
 * glides in stretches of glideStep samples through processGliding. That stage filters with
 * interpolated state-variable parameters, then hands its memories to the biquads of the design
 * reached. The rest of the block goes to processSteady, which remakes only the bands whose value
 * changed and runs the biquads in processChannels. Every carry-over of memories passes through the
 * double-precision BandModel, and prepare must run first to size the per-channel memories.
 */
#include "engine/effects/ThreeBandEq.h"

#include "engine/effects/FiniteSetting.h"

#include <cmath>

namespace
{
// This is the order of the bands in models, bands and each ChannelState, and also the order the
// cascade runs them.
enum BandIndex
{
    lowShelfBand,
    peakBand,
    highShelfBand
};

/** The lowest centre a band takes, and how close to half the sample rate a cut-off may come
    (the pre-warped cut-off grows without bound towards it). */
constexpr double minimumFrequency = 10.0;
// At 48 kHz a cut-off can reach 23520 Hz, where the pre-warped value is about 31.8.
constexpr double highestFractionOfRate = 0.49;

/** The framework's guard against denormals: a memory this close to zero at the end of a block
    becomes zero. */
void snapToZero (float& value) noexcept
{
    // A NaN also fails both comparisons and becomes 0.
    if (! (value < -1.0e-8f || value > 1.0e-8f))
        value = 0.0f;
}

/** The square root of the band's linear gain: the cookbook's A. */
double shelfAmplitude (float decibels) noexcept
{
    // The result is 10^(dB / 40): +12 dB gives a gain of about 3.98 and an A of about 1.995.
    return std::sqrt ((double) ThreeBandEq::decibelsToGain (decibels));
}
} // namespace

float ThreeBandEq::decibelsToGain (float decibels) noexcept
{
    // -6 dB gives about 0.501; -100 dB and below give exact silence.
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

void ThreeBandEq::setLowGain (float decibels) noexcept
{
    // The clamp to ±48 dB means the -999 in lastLowGain can never equal a set gain.
    lowGain = keepFinite (decibels, lowGain, -maximumGainDb, maximumGainDb);
}

void ThreeBandEq::setMidGain (float decibels) noexcept
{
    midGain = keepFinite (decibels, midGain, -maximumGainDb, maximumGainDb);
}

void ThreeBandEq::setMidFrequency (float hertz) noexcept
{
    // The upper limit depends on the sample rate and is applied when the coefficients are made.
    midFrequency = keepFinite (hertz, midFrequency, (float) minimumFrequency, 1.0e6f);
}

void ThreeBandEq::setHighGain (float decibels) noexcept
{
    highGain = keepFinite (decibels, highGain, -maximumGainDb, maximumGainDb);
}

ThreeBandEq::BandModel ThreeBandEq::BandModel::make (double g, double k, double m0, double m1, double m2) noexcept
{
    // The trapezoidal integrators' update, written as one linear step of the two states.
    const double alpha1 = 1.0 / (1.0 + g * (g + k));
    const double alpha2 = g * alpha1;
    const double alpha3 = g * alpha2;

    BandModel model;
    // A and B come from v1 = a1 s1 + a2 (x − s2), v2 = s2 + a2 s1 + a3 (x − s2) and s' = 2v − s,
    // the same step processGliding runs. C and D come from y = m0 x + m1 v1 + m2 v2. The two forms
    // must be changed together.
    model.a[0][0] = 2.0 * alpha1 - 1.0;
    model.a[0][1] = -2.0 * alpha2;
    model.a[1][0] = 2.0 * alpha2;
    model.a[1][1] = 1.0 - 2.0 * alpha3;
    model.b[0] = 2.0 * alpha2;
    model.b[1] = 2.0 * alpha3;
    model.c[0] = m1 * alpha1 + m2 * alpha2;
    model.c[1] = -m1 * alpha2 + m2 * (1.0 - alpha3);
    model.d = m0 + m1 * alpha2 + m2 * alpha3;
    // The designs give exactly m0 = 1 and m1 = m2 = 0 only at 0 dB, where the square root of 1 is
    // exact.
    model.identity = juce::exactlyEqual (m0, 1.0) && juce::exactlyEqual (m1, 0.0) && juce::exactlyEqual (m2, 0.0);
    return model;
}

ThreeBandEq::Biquad ThreeBandEq::Biquad::of (const BandModel& m) noexcept
{
    // An identity band yields the default biquad 1, 0, 0, 0, 0.
    if (m.identity)
        return {};

    // H(z) = D + C adj(zI - A) B / det(zI - A).
    const double a1 = -(m.a[0][0] + m.a[1][1]);
    const double a2 = m.a[0][0] * m.a[1][1] - m.a[0][1] * m.a[1][0];
    const double b1 = m.d * a1 + m.c[0] * m.b[0] + m.c[1] * m.b[1];
    const double b2 = m.d * a2 + m.c[0] * (m.a[0][1] * m.b[1] - m.a[1][1] * m.b[0])
                      + m.c[1] * (m.a[1][0] * m.b[0] - m.a[0][0] * m.b[1]);
    // Coefficients are computed in double and rounded to float only here; b0 is D, the direct
    // feed-through.
    return { (float) m.d, (float) b1, (float) b2, (float) a1, (float) a2 };
}

// Both forms are told apart by what they do with no further input: the biquad's next two
// outputs are its first memory and -a1 times it plus its second, the model's are C s and C A s.
void ThreeBandEq::BandModel::statesFromMemories (const Biquad& biquad, double first, double second, double (&s)[2]) const noexcept
{
    // The states start at zero, so each early return leaves the band at rest.
    s[0] = s[1] = 0.0;
    if (identity)
        return;

    const double y0 = first;
    const double y1 = second - (double) biquad.a1 * first;
    const double ca0 = c[0] * a[0][0] + c[1] * a[1][0];
    const double ca1 = c[0] * a[0][1] + c[1] * a[1][1];
    // Two outputs and two unknown states form a two-by-two system, solved by Cramer's rule.
    const double determinant = c[0] * ca1 - c[1] * ca0;

    // When C and C A are nearly parallel, the outputs cannot tell the states apart, and the band
    // starts from rest instead.
    if (std::abs (determinant) < 1.0e-12)
        return;

    s[0] = (y0 * ca1 - c[1] * y1) / determinant;
    s[1] = (c[0] * y1 - ca0 * y0) / determinant;
}

void ThreeBandEq::BandModel::memoriesFromStates (const Biquad& biquad, const double (&s)[2], float& first, float& second) const noexcept
{
    if (identity)
    {
        first = second = 0.0f;
        return;
    }

    const double y0 = c[0] * s[0] + c[1] * s[1];
    const double y1 = c[0] * (a[0][0] * s[0] + a[0][1] * s[1]) + c[1] * (a[1][0] * s[0] + a[1][1] * s[1]);
    first = (float) y0;
    // This inverts statesFromMemories: the second memory is the second output plus a1 times the
    // first, using the new biquad's a1.
    second = (float) (y1 + (double) biquad.a1 * y0);
}

void ThreeBandEq::changeBand (int band, const BandModel& model) noexcept
{
    const auto newBiquad = Biquad::of (model);

    // Old memories must be read under the old model and biquad, so models and bands are replaced
    // only after every channel is converted. A band leaving 0 dB starts from rest, since an
    // identity model yields zero states.
    for (auto& channel : states)
    {
        double integrators[2];
        models[(size_t) band].statesFromMemories (bands[(size_t) band], channel.first[(size_t) band], channel.second[(size_t) band], integrators);
        model.memoriesFromStates (newBiquad, integrators, channel.first[(size_t) band], channel.second[(size_t) band]);
    }

    models[(size_t) band] = model;
    bands[(size_t) band] = newBiquad;
}

double ThreeBandEq::prewarp (double hertz) const noexcept
{
    const double rate = (double) sampleRate;
    // The cut-off is kept between 10 Hz and 0.49 of the rate. For example, 1000 Hz at 48 kHz gives
    // tan (0.0654), about 0.0655.
    const double f = std::min (std::max (hertz, minimumFrequency), highestFractionOfRate * rate);
    return std::tan (juce::MathConstants<double>::pi * f / rate);
}

// The three designs below have the transfer functions of the cookbook's low shelf, peaking
// filter and high shelf (with A = 10^(dB / 40) and the same Q): the shelves move the filter's
// cut-off by the square root of A, the peak narrows its damping by A. At 0 dB each is exactly
// the identity.
ThreeBandEq::BandParameters ThreeBandEq::lowShelfParameters (float decibels) const noexcept
{
    const double a = shelfAmplitude (decibels);
    const double k = 1.0 / (double) shelfQ;
    // At DC the low-pass output equals the input and the band-pass is 0, so y = x + (A² − 1) x =
    // A² x, the band's linear gain (about 3.98 at +12 dB). The floor on A keeps the division
    // finite.
    return { prewarp (lowShelfFrequency) / std::sqrt (std::max (a, 1.0e-6)), k, 1.0, k * (a - 1.0), a * a - 1.0 };
}

ThreeBandEq::BandParameters ThreeBandEq::peakParameters (float decibels, float hertz) const noexcept
{
    const double a = std::max (shelfAmplitude (decibels), 1.0e-6);
    const double k = 1.0 / ((double) peakQ * a);
    // At the centre the band-pass output is x / k, so y = x + (A² − 1) x = A² x. A boost lowers k
    // and a cut raises it; for example, k is about 0.5 at +12 dB.
    return { prewarp (hertz), k, 1.0, k * (a * a - 1.0), 0.0 };
}

ThreeBandEq::BandParameters ThreeBandEq::highShelfParameters (float decibels) const noexcept
{
    const double a = shelfAmplitude (decibels);
    const double k = 1.0 / (double) shelfQ;
    // At DC y = A² x + (1 − A²) x = x, unity; well above the cut-off both filter outputs vanish
    // and y = A² x.
    return { prewarp (highShelfFrequency) * std::sqrt (a), k, a * a, k * (1.0 - a) * a, 1.0 - a * a };
}

void ThreeBandEq::makeLowShelf() noexcept
{
    // Each make method rebuilds one band from its current value and carries its memories over.
    changeBand (lowShelfBand, BandModel::make (lowShelfParameters (lowGain)));
}

void ThreeBandEq::makePeak() noexcept
{
    changeBand (peakBand, BandModel::make (peakParameters (midGain, midFrequency)));
}

void ThreeBandEq::makeHighShelf() noexcept
{
    changeBand (highShelfBand, BandModel::make (highShelfParameters (highGain)));
}

std::array<ThreeBandEq::BandParameters, 3> ThreeBandEq::glidingParameters() const noexcept
{
    // Reads the glides' current values without advancing them.
    return { lowShelfParameters (lowGlide.getCurrentValue()),
             peakParameters (midGlide.getCurrentValue(), frequencyGlide.getCurrentValue()),
             highShelfParameters (highGlide.getCurrentValue()) };
}

void ThreeBandEq::setGlideSeconds (float seconds) noexcept
{
    glideSeconds = std::max (0.0f, seconds);
    // SmoothedValue::reset sets the ramp length at the current rate and snaps each glide to its
    // target. At 0.03 s and 48 kHz a glide lasts 1440 samples, or 90 stretches of 16.
    for (auto* glide : { &lowGlide, &midGlide, &highGlide })
        glide->reset ((double) sampleRate, (double) glideSeconds);
    frequencyGlide.reset ((double) sampleRate, (double) glideSeconds);
}

void ThreeBandEq::processGliding (float* const* channels, int numChannels, int numSamples) noexcept
{
    // from and to bracket the stretch: the parameters now, and those after skip moves the glides
    // numSamples on.
    const auto from = glidingParameters();
    lowGlide.skip (numSamples);
    midGlide.skip (numSamples);
    highGlide.skip (numSamples);
    frequencyGlide.skip (numSamples);
    const auto to = glidingParameters();

    // The biquads' memories become the integrators' states, and back at the end under the
    // designs the values have reached.
    std::array<BandModel, numBands> reached;
    std::array<Biquad, numBands> reachedBiquads;
    for (int band = 0; band < numBands; ++band)
    {
        // These are the designs at the stretch's end, whose biquads take over the memories after
        // the loop.
        reached[(size_t) band] = BandModel::make (to[(size_t) band]);
        reachedBiquads[(size_t) band] = Biquad::of (reached[(size_t) band]);
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto& memories = states[(size_t) channel];
        double integrators[numBands][2];
        // Memories under the current biquads become integrator states; a band still at its
        // identity yields zero states.
        for (int band = 0; band < numBands; ++band)
            models[(size_t) band].statesFromMemories (bands[(size_t) band], memories.first[(size_t) band],
                                                      memories.second[(size_t) band], integrators[band]);

        float* samples = channels[channel];
        for (int i = 0; i < numSamples; ++i)
        {
            // t runs from 1/n to 1, so the last sample filters with exactly the parameters the
            // memories are handed over under. With 16 samples, the first sample moves 1/16 of the
            // way.
            const double t = (double) (i + 1) / (double) numSamples;
            double x = samples[i];
            for (int band = 0; band < numBands; ++band)
            {
                const auto& p0 = from[(size_t) band];
                const auto& p1 = to[(size_t) band];
                // Parameters, not biquad coefficients, are interpolated, so the integrators keep
                // their meaning as g and k move.
                const double g = p0.g + t * (p1.g - p0.g), k = p0.k + t * (p1.k - p0.k);
                const double m0 = p0.m0 + t * (p1.m0 - p0.m0), m1 = p0.m1 + t * (p1.m1 - p0.m1), m2 = p0.m2 + t * (p1.m2 - p0.m2);

                // One step of the trapezoidal state-variable filter.
                double& s1 = integrators[band][0];
                double& s2 = integrators[band][1];
                const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
                const double v3 = x - s2;
                const double v1 = a1 * s1 + a2 * v3;
                const double v2 = s2 + a2 * s1 + a3 * v3;
                // Each state steps to twice its midpoint value minus its old value, the
                // trapezoidal update.
                s1 = 2.0 * v1 - s1;
                s2 = 2.0 * v2 - s2;
                // This band's output becomes the next band's input.
                x = m0 * x + m1 * v1 + m2 * v2;
            }
            samples[i] = (float) x;
        }

        for (int band = 0; band < numBands; ++band)
            reached[(size_t) band].memoriesFromStates (reachedBiquads[(size_t) band], integrators[band],
                                                       memories.first[(size_t) band], memories.second[(size_t) band]);
    }

    // The reached designs are installed only now, after every channel has been converted from the
    // old ones.
    models = reached;
    bands = reachedBiquads;
}

void ThreeBandEq::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = (float) spec.sampleRate;
    // One zeroed memory set is made per channel; process handles no more channels than this.
    states.assign (spec.numChannels, ChannelState {});
    // -999 matches no value the setters allow, so the first steady block remakes all three bands.
    lastLowGain = lastMidGain = lastMidFrequency = lastHighGain = -999.0f;
    passedThrough = false;
    setGlideSeconds (glideSeconds);
    // The first process then snaps the glides to the set values.
    valuesTaken = false;
}

void ThreeBandEq::reset()
{
    // Memories are cleared and the designs kept.
    std::fill (states.begin(), states.end(), ChannelState {});
}

template <int numChannels>
void ThreeBandEq::processChannels (float* const* channels, ChannelState* channelStates, int numSamples) noexcept
{
    // Every band of every channel in locals: six recursions, none waiting on another's last step.
    float first[(size_t) numChannels][(size_t) numBands] {}, second[(size_t) numChannels][(size_t) numBands] {};
    for (int channel = 0; channel < numChannels; ++channel)
        for (int band = 0; band < numBands; ++band)
        {
            first[channel][band] = channelStates[channel].first[(size_t) band];
            second[channel][band] = channelStates[channel].second[(size_t) band];
        }

    // The three biquads are copied once for the block.
    const auto c = bands;
    for (int i = 0; i < numSamples; ++i)
        for (int channel = 0; channel < numChannels; ++channel)
        {
            float x = channels[channel][i];
            for (int band = 0; band < numBands; ++band)
            {
                const auto& q = c[(size_t) band];
                // In transposed direct form II, the output is b0 x plus the first memory, and then
                // both memories update from x and y.
                const float y = (x * q.b0) + first[channel][band];
                first[channel][band] = (x * q.b1) - (y * q.a1) + second[channel][band];
                second[channel][band] = (x * q.b2) - (y * q.a2);
                x = y;
            }
            channels[channel][i] = x;
        }

    for (int channel = 0; channel < numChannels; ++channel)
        for (int band = 0; band < numBands; ++band)
        {
            // Memories are snapped only once per block, at its end.
            snapToZero (first[channel][band]);
            snapToZero (second[channel][band]);
            channelStates[channel].first[(size_t) band] = first[channel][band];
            channelStates[channel].second[(size_t) band] = second[channel][band];
        }
}

void ThreeBandEq::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    if (! valuesTaken)
    {
        lowGlide.setCurrentAndTargetValue (lowGain);
        midGlide.setCurrentAndTargetValue (midGain);
        frequencyGlide.setCurrentAndTargetValue (midFrequency);
        highGlide.setCurrentAndTargetValue (highGain);
        valuesTaken = true;
    }
    // Targets follow the setters each block; an unchanged target leaves a finished glide still.
    lowGlide.setTargetValue (lowGain);
    midGlide.setTargetValue (midGain);
    frequencyGlide.setTargetValue (midFrequency);
    highGlide.setTargetValue (highGain);

    auto& block = context.getOutputBlock();
    const bool gliding = lowGlide.isSmoothing() || midGlide.isSmoothing() || frequencyGlide.isSmoothing() || highGlide.isSmoothing();
    if (gliding && ! states.empty())
    {
        const int numChannels = (int) std::min (block.getNumChannels(), states.size());
        const int numSamples = (int) block.getNumSamples();
        std::array<float*, 2> channels {};
        for (int channel = 0; channel < std::min (numChannels, 2); ++channel)
            channels[(size_t) channel] = block.getChannelPointer ((size_t) channel);

        int done = 0;
        // Stretches run while any glide moves, and skip advances the glides by each stretch's
        // exact length. For example, with 40 samples of glide left in a 64-sample block, three
        // stretches of 16 run (the glides end within the third), done becomes 48, and the last 16
        // samples run steady.
        for (; done < numSamples && (lowGlide.isSmoothing() || midGlide.isSmoothing() || frequencyGlide.isSmoothing() || highGlide.isSmoothing());
             done += glideStep)
        {
            std::array<float*, 2> stretch { channels[0] != nullptr ? channels[0] + done : nullptr,
                                            channels[1] != nullptr ? channels[1] + done : nullptr };
            processGliding (stretch.data(), std::min (numChannels, 2), std::min (glideStep, numSamples - done));
        }

        // The designs now are those of the values reached; the rest of the block runs steady.
        lastLowGain = lowGain = lowGlide.getCurrentValue();
        lastMidGain = midGain = midGlide.getCurrentValue();
        lastMidFrequency = midFrequency = frequencyGlide.getCurrentValue();
        lastHighGain = highGain = highGlide.getCurrentValue();
        // The glided stretches have filtered the block.
        passedThrough = false;
        if (done < numSamples)
        {
            auto rest = block.getSubBlock ((size_t) done);
            processSteady (rest);
        }
        // What was set stays the target.
        lowGain = lowGlide.getTargetValue();
        midGain = midGlide.getTargetValue();
        midFrequency = frequencyGlide.getTargetValue();
        highGain = highGlide.getTargetValue();
        return;
    }

    processSteady (block);
}

void ThreeBandEq::processSteady (juce::dsp::AudioBlock<float>& block) noexcept
{
    // A band is remade only when its value moved since it was last made; changeBand carries its
    // memories over.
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

    // Channels beyond those prepared are left as they are.
    const int numChannels = (int) std::min (block.getNumChannels(), states.size());
    const int numSamples = (int) block.getNumSamples();

    // A band at 0 dB is the identity and holds nothing: with all three there, nothing to do.
    passedThrough = models[lowShelfBand].identity && models[peakBand].identity && models[highShelfBand].identity;
    if (passedThrough || numSamples == 0)
        return;

    int channel = 0;
    // Channels go in pairs through processChannels<2>, with an odd last channel alone; three
    // channels run as 0 and 1, then 2.
    for (; channel + 2 <= numChannels; channel += 2)
    {
        float* pair[2] { block.getChannelPointer ((size_t) channel), block.getChannelPointer ((size_t) channel + 1) };
        processChannels<2> (pair, states.data() + channel, numSamples);
    }
    if (channel < numChannels)
    {
        float* single[1] { block.getChannelPointer ((size_t) channel) };
        processChannels<1> (single, states.data() + channel, numSamples);
    }
}
