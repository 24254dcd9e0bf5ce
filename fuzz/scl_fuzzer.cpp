// libFuzzer target: any bytes as a .scl file. The parser must not crash, hang or allocate
// without bound; what it accepts must be a usable scale that writes and reads back the same.
#include "tuning/ScalaFormat.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto scale = Scala::parseScl (text);

    if (! scale.has_value())
        return 0;

    if (scale->cents.size() < 2 || scale->cents.front() != 0.0)
        std::abort();

    // Pitches below the unison are kept; every pitch is finite.
    for (auto cents : scale->cents)
        if (! std::isfinite (cents))
            std::abort();

    const auto written = Scala::buildSclText (scale->description, scale->cents);
    const auto reread = Scala::parseScl (written);

    if (! reread.has_value() || reread->description != scale->description
        || reread->cents.size() != scale->cents.size())
        std::abort();

    for (std::size_t i = 0; i < scale->cents.size(); ++i)
        if (std::abs (reread->cents[i] - scale->cents[i]) > 1.0e-6 + 1.0e-12 * std::abs (scale->cents[i]))
            std::abort();

    return 0;
}
