#pragma once

#include <juce_dsp/juce_dsp.h>

#include "engine/effects/FiniteSetting.h"
#include <array>
#include <vector>

namespace ReverbKernel
{
struct Job;
}

/** The instrument's reverb: a feedback delay network of eight modulated, damped lines fed
    through a four-stage allpass diffuser, with a stereo predelay, a "shimmer" path in which
    two grain pitch shifters feed the reverb's own output, pitched up, back into its input,
    and a dry/wet mixer.

    Changes are heard without zipper noise or a click: the size glides (the lines' read
    distances move sample by sample, as a tape's would), the modulation depth and the shimmer
    glide, and a new predelay is reached by crossfading from the old tap to the new one. The
    first process after prepare takes the settings as they are.

    Plain class in the framework's dsp processor shape: prepare, process (in place), reset and
    plain setters that the processor calls once per block. All sizing happens in prepare;
    process allocates nothing.
*/
class ShimmerReverb
{
public:
    ShimmerReverb() = default;

    void prepare (const juce::dsp::ProcessSpec& spec);
    void process (const juce::dsp::ProcessContextReplacing<float>& context);
    void reset();

    /** The setters keep each value within what the lines, rings and loops are built for (0 to
        1, the predelay within its ring); a value that is not a number leaves the setting as it was. */
    void setSize (float newSize) noexcept { size = keepFinite (newSize, size, 0.0f, 1.0f); }
    void setDamping (float newDamping) noexcept { damping = keepFinite (newDamping, damping, 0.0f, 1.0f); }
    void setPredelay (float milliseconds) noexcept { predelayMs = keepFinite (milliseconds, predelayMs, 0.0f, maximumPredelayMs); }
    void setMix (float newMix) noexcept { mix = keepFinite (newMix, mix, 0.0f, 1.0f); }
    void setModulation (float newModulation) noexcept { modulation = keepFinite (newModulation, modulation, 0.0f, 1.0f); }
    void setShimmer (float newShimmer) noexcept { shimmer = keepFinite (newShimmer, shimmer, 0.0f, 1.0f); }
    /** Fades the network's input in over a few milliseconds from the next process on: after a
        reset, so that a sound resumed mid-way enters the empty lines without a step. */
    void fadeInInput() noexcept
    {
        inputFadeRemaining = inputFadeLength;
        inputFadeDelay = -1; // the predelay's length, taken at the next process
    }
    /** How long a change of size, predelay, modulation or shimmer takes to be heard whole (the
        size takes sizeGlideFactor times as long); 0 takes each at once. */
    void setGlideSeconds (float seconds) noexcept;
    static constexpr float sizeGlideFactor = 4.0f;

    /** Takes the last mix at once, without a glide (for a reverb that has not run yet). */
    void settleMix() noexcept;

    /** The longest predelay, which its rings hold. */
    static constexpr float maximumPredelayMs = 200.0f;

    /** Largest magnitude the last process wrote into the feedback lines or fed back from the
        shimmer path: once it and the input have stayed silent for getTailLengthSamples, the
        reverb holds nothing audible. */
    float getLastTailPeak() const noexcept { return lastTailPeak; }

    /** The longest a sound can stay inside the reverb (predelay, diffuser, lines and the
        shimmer path's rings), in samples; known after prepare. */
    int getTailLengthSamples() const noexcept { return tailLengthSamples; }

    /** Moves the modulation and grain phases on by numSamples without processing, for blocks
        the caller skips while the reverb is silent, so that it resumes as if it had run. */
    void advanceWhileIdle (int numSamples) noexcept;

    /** Phase (0..1) of the modulation LFO that swings line 2 · lfo. */
    float getLfoPhase (int lfo) const noexcept { return lfos[(size_t) lfo].phase; }

    /** Delay of each feedback line in samples, as last computed from the size. */
    float getLineLength (int line) const noexcept { return lineLengths[(size_t) line]; }

    /** The per-pass gain of the feedback lines for the current size and sample rate. */
    float getFeedbackGain() const noexcept;

    static constexpr int numLines = 8;
    static constexpr int numDiffuserStages = 4;

    /** A power-of-two ring of samples with masked, linearly interpolated reads. */
    struct RingBuffer
    {
        std::vector<float> data;
        int writeIndex = 0;
        int mask = 0;

        void resize (int minimumLength);
        void clear() noexcept;

        void write (float x) noexcept
        {
            data[(size_t) writeIndex] = x;
            writeIndex = (writeIndex + 1) & mask;
        }

        float readAt (float distance) const noexcept
        {
            const float position = (float) writeIndex - distance;
            const float whole = std::floor (position);
            const float fraction = position - whole;
            const int index = (int) whole;
            return (1.0f - fraction) * data[(size_t) (index & mask)]
                   + fraction * data[(size_t) ((index + 1) & mask)];
        }

        /** A read distance that holds still through a block, split once into whole samples
            back and the fraction towards the newer sample. */
        struct SteadyRead
        {
            int back = 1;
            float fraction = 0.0f;
        };

        static SteadyRead steadyRead (float distance) noexcept
        {
            const float whole = std::floor (distance);
            const float part = distance - whole;
            if (part > 0.0f)
                return { (int) whole + 1, 1.0f - part };
            return { (int) whole, 0.0f };
        }

        /** The same as readAt (distance) for the distance the steady read was made from. */
        float readAt (SteadyRead read) const noexcept
        {
            const int index = writeIndex - read.back;
            return (1.0f - read.fraction) * data[(size_t) (index & mask)]
                   + read.fraction * data[(size_t) ((index + 1) & mask)];
        }

        int capacity() const noexcept { return (int) data.size(); }
    };

    /** A power-of-two ring of frames of numLines samples: the feedback lines move in step, so
        one frame holds all eight lanes. */
    struct FrameRing
    {
        std::vector<float> data;
        int writeIndex = 0;
        int mask = 0;

        void resize (int minimumLength);
        void clear() noexcept;
        int capacity() const noexcept { return mask + 1; }
    };

    /** Samples in a grain's cycle; the grain phase moves in whole steps of two through it. */
    static constexpr int grainCycle = 4096;

    /** Four overlapping Hann-windowed grains reading a ring three times faster than it is
        written, followed by a 2 kHz high-pass (the reverb's kernel runs them). */
    struct GrainShifter
    {
        RingBuffer ring;
        float phase = 0.0f;
        float previousInput = 0.0f;
        float previousOutput = 0.0f;
        float coefficient = 0.0f;
        const float* window = nullptr;

        void clear() noexcept;
    };

private:
    struct Lfo
    {
        float phase = 0.0f, increment = 0.0f;
        float wrapFrom = 1.0f; // the phases from which a step reaches 1
    };
    static constexpr int numLfos = 4;

    /** Steps the LFOs' phases numSamples times, exactly as one step at a time, and writes each
        sample's four phases side by side into frames (unless it is null). */
    void stepLfos (int numSamples, float* frames) noexcept;

    /** The kernel's job for this block's settings, over this reverb's state and stretch arrays. */
    ReverbKernel::Job makeKernelJob() noexcept;

    /** The most samples the kernel may take at once with the lines at their current lengths. */
    int stretchLength (float modulationDepth) const noexcept;

    /** Steps the LFOs through a stretch of count samples and makes every line's read distance
        at every sample of it (lineDistances). */
    void makeLineDistances (int count, float modulationDepth) noexcept;
    /** The same while the size or the modulation glides: the lines' lengths move linearly from
        lineLengths to endLengths and the depth from one value to the other through the stretch. */
    void makeGlidingLineDistances (int count, float depthFrom, float depthTo, const std::array<float, 8>& endLengths) noexcept;
    /** The lines' lengths for a size. */
    std::array<float, 8> lineLengthsFor (float forSize) const noexcept;

    /** As readThroughPredelay while the predelay crossfades from an old distance to a new one
        (a distance of 0 is the input itself). */
    void readThroughCrossfadingPredelay (const float* left, const float* right, int count) noexcept;
    /** Writes a stretch into the predelay's rings without reading them (a predelay of 0), so
        that they hold the recent input when a predelay is set. */
    void writePredelay (const float* left, const float* right, int count) noexcept;

    /** Mixes the stretch's wet sides (wetLeft, wetRight) into the dry signal in place, each
        side with the dry/wet gains as they glide. */
    void mixWetInto (float* left, float* right, int count, bool stereo) noexcept;

    /** Writes a stretch of both sides into the predelay's rings and makes the network's mono
        input (monoInput) from what they hold the steady distance back. */
    void readThroughPredelay (const float* left, const float* right, int count, RingBuffer::SteadyRead read) noexcept;

    float sampleRate = 44100.0f;
    RingBuffer predelayLeft, predelayRight;
    // The diffuser's eight lanes differ only in sign (see ShimmerReverb.cpp), so each stage
    // keeps the allpass of one lane: its ring and the value it read last.
    std::array<RingBuffer, numDiffuserStages> diffusers;
    std::array<float, numDiffuserStages> diffuserStates {};
    // The feedback lines as one ring of frames, and the size of the ring each line reads as
    // if it had its own (the sizes its length needs), less one.
    FrameRing lines;
    std::array<int, numLines> lineMasks {};
    std::array<float, numLines> damperStates {}; // one-pole low-pass in each line's feedback
    std::array<Lfo, numLfos> lfos {};
    GrainShifter shifterLeft, shifterRight;
    float shimmerFeedbackLeft = 0.0f, shimmerFeedbackRight = 0.0f;
    // The dry/wet mix: linear gains that glide to a new mix over 50 ms, from fully wet before
    // the first mix is set.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dryGain { 0.0f }, wetGain { 1.0f };
    std::array<float, numLines> lineLengths {};
    float lastSize = -1.0f;

    float size = 0.5f, damping = 0.5f, predelayMs = 0.0f, mix = 0.0f, modulation = 0.2f, shimmer = 0.0f;
    float lastMix = -999.0f;
    float lastTailPeak = 0.0f;
    int tailLengthSamples = 0;
    int inputFadeRemaining = 0, inputFadeLength = 1, inputFadeDelay = 0;

    // The settings as heard, gliding towards the ones set; the predelay heard and, while a
    // crossfade lasts, the one it leaves (samples).
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> sizeGlide, modulationGlide, shimmerGlide;
    float predelayHeard = 0.0f, predelayLeaving = 0.0f;
    int predelayFadeRemaining = 0, predelayFadeLength = 1;
    float glideSeconds = 0.05f;
    bool settingsTaken = false, shimmerRan = false;

    // The grains' Hann window at every position a grain can take (the grain phase moves in
    // whole steps of two samples through a 4096-sample cycle).
    std::vector<float> grainWindow;

    // The modulation of the even lines, sample by sample, for a stretch of a block; the
    // stretch's input after the predelay and the read distance of every line at every sample.
    static constexpr int modulationChunk = 64;
    alignas (64) std::array<float, modulationChunk * numLfos> lfoOffsets {}; // a frame of the four per sample
    std::array<float, modulationChunk> monoInput {};
    alignas (64) std::array<float, modulationChunk * numLines> lineDistances {};
    // The wet sides of a stretch, mixed with the dry block in place.
    std::array<float, modulationChunk> wetLeft {}, wetRight {};
};
