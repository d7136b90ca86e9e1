#pragma once
// The history form #tavlo-history: one hidden input per slide shown, oldest
// first, the one on screen marked with a leading "*". The page posts the
// inputs with every request as repeated `history` values, and every asset
// fragment brings the updated form back out of band.
#include <cstddef>
#include <string>
#include <vector>

#include "common/view_data.hpp"
#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

// The form never holds more entries than this: the page posts the whole
// history with every request, so an unbounded list would grow for as long as
// the display runs.
inline constexpr size_t kHistoryLimit = 20;

// The form as the page first carries it: one unnamed, empty input (it posts
// nothing yet counts as one entry for the browser client).
tavlo::Status History(html::Writer& w);

// The form with the entries of renderEntries, marked for an out-of-band swap.
tavlo::Status RenderHistory(html::Writer& w, const common::ViewData& view);

// "*<id>:<user>,<id>:<user>" for the assets, each pair HTML-escaped; empty
// without assets.
std::string newHistoryEntry(const std::vector<common::ViewImageData>& assets);

// The entries the form holds after this fragment, from the request's posted
// history and the fragment's assets: a new slide after the newest one moves
// the marker to its new entry; after a history step the entries stay as they
// are. At most kHistoryLimit entries: the last ones, or those from the marked
// entry on when it stands further back.
std::vector<std::string> renderEntries(const std::vector<std::string>& history,
                                       const std::vector<common::ViewImageData>& assets);

}  // namespace tavlo::partials
