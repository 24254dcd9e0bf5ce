/*
 * Runs a stereo shimmer reverb one sample at a time. The dry block goes to a dry/wet mixer. Each
 * sample is predelayed, averaged to mono with pitch-shifted wet feedback added, smeared through
 * four stages of eight allpasses, and then circulated through eight damped, partly modulated delay
 * lines. The even and odd line outputs become the left and right wet signals. prepare must run
 * before process, since it sizes every ring, clears all state and forces size and mix to be
 * reapplied on the next block. Parameters are public fields read on each process call.
 */
#pragma once

// The shimmer reverb written plainly, sample by sample, with its own tables and rings: the
// model that ShimmerReverb is compared with. It shares nothing with the production code but
// the framework's dry/wet mixer.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

class ReferenceShimmerReverb
{
public:
    float size = 0.5f, damping = 0.5f, predelayMs = 0.0f, mix = 0.0f, modulation = 0.2f, shimmer = 0.0f;

    void prepare (const juce::dsp::ProcessSpec& spec)
    {
        rate = (float) spec.sampleRate;
        // Scale from the 48 kHz tunings: at 96 kHz r is 2, doubling every line length.
        const float r = rate / 48000.0f;
        predelay[0].resize (1 + (int) (0.2f * rate));
        predelay[1].resize (1 + (int) (0.2f * rate));
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 8; ++j)
            {
                // Room for the rate-scaled stage delay plus 33, never less than the plain delay
                // plus one; at 48 kHz stage 0 asks for 175, which Ring rounds up to 256.
                diffuser[s][j].resize (std::max ((int) ((float) stageDelays[s] * r) + 33, stageDelays[s] + 1));
                diffuserState[s][j] = 0.0f;
            }
        for (int k = 0; k < 8; ++k)
        {
            // Twice the scaled base length plus 64 covers size 1 (1.5 × base) plus the ±16-sample
            // modulation swing.
            lines[k].resize (64 + (int) (2.0f * r * baseLengths[k]));
            damperState[k] = 0.0f;
        }
        for (int k = 0; k < 4; ++k)
        {
            lfoPhase[k] = 0.0f;
            // Phase counts cycles, so the increment is cycles per sample: 0.15 Hz at 48 kHz is
            // 3.125e-6.
            lfoIncrement[k] = lfoRates[k] / rate;
        }
        for (auto& g : grains)
        {
            g.ring.resize (8192);
            g.phase = 0.0f;
            g.previousInput = g.previousOutput = 0.0f;
            // High-pass coefficient in RC / (RC + 1/rate) form; at 48 kHz it comes to about 0.79.
            g.coefficient = 7.957747e-5f / (1.0f / rate + 7.957747e-5f);
        }
        feedback[0] = feedback[1] = 0.0f;
        mixer.prepare (spec);
        // Sentinels that no real value matches, so the first process call applies size and mix.
        lastSize = -1.0f;
        lastMix = -999.0f;
    }

    void process (const juce::dsp::ProcessContextReplacing<float>& context) { process (context.getOutputBlock()); }

    void process (juce::dsp::AudioBlock<float> block)
    {
        // A negated equality, so a NaN, which equals nothing, is reapplied on each block instead
        // of being cached.
        if (! (mix == lastMix))
        {
            mixer.setWetMixProportion (std::clamp (mix, 0.0f, 1.0f));
            lastMix = mix;
        }
        // The dry copy must be taken before the loop below overwrites the block with wet samples.
        mixer.pushDrySamples (block);

        if (! (size == lastSize))
        {
            for (int k = 0; k < 8; ++k)
                lineLength[k] = (rate / 48000.0f) * (size + 0.5f) * baseLengths[k];
            lastSize = size;
        }
        float sum = 0.0f;
        for (auto d : lineLength)
            sum += d;
        const float t60 = 11.8f * size * size + 0.2f;
        // Per-pass gain for −60 dB after t60 seconds, taking the mean line length (floored at one
        // sample) as the pass time; at 48 kHz and size 0.5, t60 is 3.15 s, the mean is 1118
        // samples and g is about 0.950.
        const float g = std::pow (10.0f, -3.0f * std::max (1.0f, sum * 0.125f) / (t60 * rate));
        const float dampingCoefficient = 0.7f * damping;
        // Predelay in samples: 20 ms at 48 kHz is 960.
        const float p = predelayMs * 0.001f * rate;

        float* left = block.getChannelPointer (0);
        // With one channel both pointers alias it, so the mono input feeds l and r alike, and
        // wetRight, written last, is what remains.
        float* right = block.getChannelPointer (block.getNumChannels() > 1 ? 1 : 0);
        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            float l = left[i], r = right[i];
            if (p > 0.0f)
            {
                predelay[0].write (l);
                predelay[1].write (r);
                l = predelay[0].readAt (p);
                r = predelay[1].readAt (p);
            }
            float m = (l + r) * 0.5f;
            // Below this gate the shifters are not run and feedback keeps its last values, unused
            // until shimmer rises again.
            if (shimmer > 0.001f)
                m = (shimmer * feedback[0] * 0.5f + m) + shimmer * feedback[1] * 0.5f;

            float x[8];
            std::fill (x, x + 8, m);
            for (int s = 0; s < 4; ++s)
            {
                for (int j = 0; j < 8; ++j)
                {
                    auto& ring = diffuser[s][j];
                    const float old = diffuserState[s][j];
                    // The tap read now is consumed as old on the next sample, so each allpass loop
                    // spans stageDelays[s] + 1 samples whatever the rate.
                    diffuserState[s][j] = ring.data[(size_t) ((ring.writeIndex - stageDelays[s]) & ring.mask)];
                    const float v = x[j] - 0.625f * old;
                    ring.write (v);
                    x[j] = (0.625f * v + old) * signs[s][j];
                }
                subtractQuarterOfSum (x);
            }

            float out[8];
            for (int k = 0; k < 8; ++k)
            {
                float d = lineLength[k];
                // Only even lines are modulated, each pair sharing LFO k/2; modulation 0.2 swings
                // the length by ±3.2 samples.
                if (k % 2 == 0)
                {
                    float& phase = lfoPhase[k / 2];
                    phase += lfoIncrement[k / 2];
                    if (phase >= 1.0f)
                        phase -= 1.0f;
                    d += std::sin (6.2831855f * phase) * modulation * 16.0f;
                }
                // The floor of one sample keeps the interpolation from reaching the oldest slot,
                // the one the write below replaces.
                out[k] = lines[k].readAt (std::max (1.0f, d));
            }
            subtractQuarterOfSum (out);

            for (int k = 0; k < 8; ++k)
            {
                const float fb = out[k] * g;
                // One-pole low-pass on the feedback: damping 0 passes fb unchanged, damping 1
                // keeps 0.7 of the previous state.
                damperState[k] = fb + dampingCoefficient * (damperState[k] - fb);
                // The clamp to ±2 bounds what the loop can store.
                lines[k].write (std::clamp (damperState[k] + x[k], -2.0f, 2.0f));
            }

            const float wetLeft = 0.5f * (out[0] + out[2] + out[4] + out[6]);
            const float wetRight = 0.5f * (out[1] + out[3] + out[5] + out[7]);
            if (shimmer > 0.001f)
            {
                feedback[0] = grains[0].process (wetLeft);
                feedback[1] = grains[1].process (wetRight);
            }
            left[i] = wetLeft;
            right[i] = wetRight;
        }
        mixer.mixWetSamples (block);
    }

private:
    static constexpr float baseLengths[8] { 809, 877, 937, 1049, 1151, 1249, 1373, 1499 };
    static constexpr float lfoRates[4] { 0.15f, 0.33f, 0.57f, 0.97f };
    static constexpr int stageDelays[4] { 142, 107, 79, 53 };
    static constexpr float signs[4][8] {
        { +1, -1, +1, +1, -1, +1, -1, -1 },
        { +1, +1, -1, +1, -1, -1, +1, -1 },
        { -1, +1, +1, -1, +1, -1, -1, +1 },
        { +1, -1, -1, +1, +1, -1, +1, -1 },
    };

    struct Ring
    {
        std::vector<float> data;
        int writeIndex = 0, mask = 0;

        void resize (int n)
        {
            int capacity = 1;
            // Capacity is the smallest power of two strictly above n, so n = 8 gives 16, and mask
            // wraps indices with a single AND.
            while (capacity <= n)
                capacity *= 2;
            data.assign ((size_t) capacity, 0.0f);
            writeIndex = 0;
            mask = capacity - 1;
        }

        void write (float v)
        {
            data[(size_t) writeIndex] = v;
            writeIndex = (writeIndex + 1) & mask;
        }

        float readAt (float t) const
        {
            // t counts back from the next write slot: t = 1 is the last written sample, and a
            // fractional t blends linearly with the sample before it.
            const float position = (float) writeIndex - t;
            const float i = std::floor (position);
            const float f = position - i;
            return (1.0f - f) * data[(size_t) ((int) i & mask)] + f * data[(size_t) (((int) i + 1) & mask)];
        }
    };

    struct Shifter
    {
        Ring ring;
        float phase = 0, previousInput = 0, previousOutput = 0, coefficient = 0;

        // Four taps a quarter of the 4096-sample window apart, each Hann-weighted by its position.
        // As phase grows by 2 per sample, each tap's delay shrinks by 2, so its read point
        // advances three samples per sample written. Four quarter-offset Hann windows sum to 2,
        // which the 0.5 below undoes.
        float process (float x)
        {
            ring.write (x);
            float sum = 0.0f;
            for (int i = 0; i < 4; ++i)
            {
                float d = 1024.0f * (float) i + phase;
                if (d >= 4096.0f)
                    d -= 4096.0f;
                float e = 4096.0f - d;
                if (e < 1.0f)
                    e += 4096.0f;
                sum += (0.5f - 0.5f * std::cos (6.2831855f * d / 4096.0f)) * ring.readAt (e);
            }
            phase += 2.0f;
            if (phase >= 4096.0f)
                phase -= 4096.0f;
            const float y = 0.5f * sum;
            // First-order high-pass on the shifted signal before it returns as feedback.
            const float out = (y + previousOutput - previousInput) * coefficient;
            previousInput = y;
            previousOutput = out;
            return out;
        }
    };

    // With eight values, subtracting a quarter of the sum applies I − (2/8)·ones, a reflection
    // that keeps total energy; all ones become all minus ones.
    static void subtractQuarterOfSum (float* v)
    {
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k)
            sum += v[k];
        const float c = 0.25f * sum;
        for (int k = 0; k < 8; ++k)
            v[k] -= c;
    }

    float rate = 44100.0f;
    Ring predelay[2];
    Ring diffuser[4][8];
    float diffuserState[4][8] {};
    Ring lines[8];
    float damperState[8] {};
    float lineLength[8] {};
    float lfoPhase[4] {}, lfoIncrement[4] {};
    Shifter grains[2];
    float feedback[2] {};
    juce::dsp::DryWetMixer<float> mixer;
    float lastSize = -1.0f, lastMix = -999.0f;
};
