#pragma once

#include <algorithm>

/** A value that follows its target along a straight line of a fixed number of samples (a linear
    ramp, as a fader moved by hand): a new target starts a new line from wherever the value is,
    so a target that moves every block gives a line bent only where the block starts, never a
    step. The value is read per sample within a chunk of samples and then moved on by the
    chunk's length.
*/
class LinearGlide
{
public:
    /** The value and the target become `v` at once. */
    void snapTo (float v) noexcept
    {
        from = target = v;
        step = 0.0f;
        length = done = 0;
    }

    /** From here the value moves to `v` over `samples` samples (at least one); the same target
        again changes nothing. */
    void setTarget (float v, int samples) noexcept
    {
        if (v == target) // exact: a target set again each block must not restart the line
            return;

        from = current();
        target = v;
        length = std::max (1, samples);
        done = 0;
        step = (target - from) / (float) length;
    }

    bool isGliding() const noexcept { return done < length; }
    /** Samples until the value reaches the target (0 once it has). */
    int samplesLeft() const noexcept { return length - done; }
    float getTarget() const noexcept { return target; }

    /** The value after the samples already moved. */
    float current() const noexcept { return done >= length ? target : from + step * (float) done; }

    /** The value after `samples` more samples. */
    float valueAfter (int samples) const noexcept
    {
        const int at = done + samples;
        return at >= length ? target : from + step * (float) at;
    }

    /** Each of the next `count` samples' values (after its own sample) into `values`. */
    void fill (float* values, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
            values[i] = valueAfter (i + 1);
    }

    void advance (int samples) noexcept { done = std::min (length, done + samples); }

private:
    float from = 0.0f, target = 0.0f, step = 0.0f;
    int length = 0, done = 0;
};
