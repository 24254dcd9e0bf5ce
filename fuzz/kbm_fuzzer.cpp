// libFuzzer target: any bytes as a .kbm file. The parser must not crash, hang or allocate
// without bound; what it accepts must be a sane map that writes and reads back the same.
#include "tuning/ScalaFormat.h"

#include <cmath>
#include <cstdlib>

namespace
{
bool isNote (int note) { return note >= 0 && note <= 127; }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto map = Scala::parseKbm (text);

    if (! map.has_value())
        return 0;

    const auto wanted = (std::size_t) (map->size >= 1 ? map->size : 12);

    if (map->size > Scala::maxMapSize || map->degrees.size() != wanted
        || ! isNote (map->firstNote) || ! isNote (map->lastNote) || ! isNote (map->middleNote) || ! isNote (map->referenceNote)
        || ! std::isfinite (map->referenceFrequency))
        std::abort();

    const auto written = Scala::buildKbmText ("fuzz", *map);
    const auto reread = Scala::parseKbm (written);

    if (! reread.has_value() || reread->size != map->size || reread->firstNote != map->firstNote
        || reread->lastNote != map->lastNote || reread->middleNote != map->middleNote
        || reread->referenceNote != map->referenceNote || reread->formalOctave != map->formalOctave
        || std::abs (reread->referenceFrequency - map->referenceFrequency) > 1.0e-6 + 1.0e-12 * std::abs (map->referenceFrequency))
        std::abort();

    // Negative entries all mean "unmapped" and are written as x.
    for (std::size_t i = 0; i < wanted; ++i)
        if (reread->degrees[i] != (map->degrees[i] < 0 ? -1 : map->degrees[i]))
            std::abort();

    return 0;
}
