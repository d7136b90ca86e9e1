#pragma once
// The inline icons of the page fragments: glyphs of the Font Awesome Free set
// (drawn as inline SVG so that no font has to load first) and a few drawings
// of the program's own.
#include <string_view>

#include "templates/html/html.hpp"

namespace tavlo::partials {

struct Glyph {
  int width;
  int height;
  std::string_view path;
  bool font_awesome = true;  // carries the icon set's attribution
  bool fill_current = false;  // the path is filled with the text colour
};

extern const Glyph kCircleExclamation, kCircleDown, kArrowLeft, kArrowRight, kPause, kPlay, kVolumeXmark, kVolumeHigh,
    kInfo, kLink, kExpand, kCompress, kMoon, kDatabaseRefresh;
// The information overlays: icon rows, the like and hide buttons, the stars.
extern const Glyph kCamera, kAperture, kLocationDot, kImage, kLetterT, kHashtag, kCalendar, kImages, kClockRotateLeft,
    kKey, kArrowUpFromBracket, kUser, kTag, kHeart, kEyeSlash, kStarSolid, kStarRegular;

// <svg xmlns=... role="img" aria-hidden="true" width height viewBox [class] [style]>
// with the icon set's attribution when it is one of its glyphs, and one path.
// A page without the style sheet gives the icon its size and colour in `style`.
void Icon(html::Writer& w, const Glyph& g, std::string_view cls = {}, std::string_view style = {});

}  // namespace tavlo::partials
