#pragma once

#include <algorithm>
#include <climits>

/** Decides when an effect may be skipped on silence: once its input and its tail have both
    stayed below the silence level for longer than the effect can hold a sound. A skipped effect
    leaves the block as it is (silence stays silence), and the first block with sound in it is
    processed again at once, from the effect's memory as it was.
*/
class EffectIdleGate
{
public:
    /** 2^-24: below the smallest step of 24-bit audio, about -144 dB below full scale. */
    static constexpr float silenceLevel = 1.0f / 16777216.0f;

    static bool isSilent (float peak) noexcept { return peak < silenceLevel; }

    /** How long input and tail must stay silent before the effect counts as idle. */
    void setHoldSamples (int samples) noexcept { holdSamples = std::max (1, samples); }
    int getHoldSamples() const noexcept { return holdSamples; }

    bool isIdle() const noexcept { return quietSamples >= holdSamples; }

    /** After the effect processed numSamples: whether its input and its tail were silent. */
    void update (bool inputAndTailSilent, int numSamples) noexcept
    {
        quietSamples = inputAndTailSilent ? std::min (quietSamples, INT_MAX - numSamples) + numSamples : 0;
    }

    void reset() noexcept { quietSamples = 0; }

    /** For an effect whose memory was just cleared: it holds nothing and may be skipped at once. */
    void markIdle() noexcept { quietSamples = holdSamples; }

private:
    int holdSamples = 1;
    int quietSamples = 0;
};
