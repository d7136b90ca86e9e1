#pragma once
// The weather card's glyphs: condition icons, the thermometer and eye of the
// extra values (Font Awesome Free), and two drawings of the program's own: the
// drop with a percent sign and the sun.
#include <cstdint>

#include "templates/html/html.hpp"
#include "templates/partials/glyphs.hpp"

namespace tavlo::partials {

extern const Glyph kThermometer, kEye, kThunderstorm, kRain, kSnow, kFog, kVolcano, kWindGlyph, kTornado, kCloud;

// A drop with a percent sign cut out of it (384 by 528).
void HumidityIcon(html::Writer& w);
// A disc with eight rays (512 by 512).
void SunIcon(html::Writer& w);

}  // namespace tavlo::partials
