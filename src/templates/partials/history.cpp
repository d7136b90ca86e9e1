/*
 * Keeps the list of shown slides travelling between page and server: the posted entries come in
 * with the configuration, renderEntries works out the new list, and RenderHistory writes it back
 * as hidden inputs. The list itself is the only state, with the leading asterisk as its cursor, so
 * the text of an entry must be built the same way each time for the comparison with the marked one
 * to work.
 */
#include "templates/partials/history.hpp"

#include <algorithm>

namespace tavlo::partials {

namespace {

std::string Unmarked(std::string entry) {
  entry.erase(std::remove(entry.begin(), entry.end(), '*'), entry.end());
  return entry;
}

void renderHistoryInput(html::Writer& w, const std::string& entry) {
  w.tag("input").attr("type", "hidden").cls({"tavlo-history--entry"}).attr("name", "history").attr("value", entry);
}

}  // namespace

std::string newHistoryEntry(const std::vector<common::ViewImageData>& assets) {
  if (assets.empty()) return "";
  std::string entry = "*";
  for (size_t i = 0; i < assets.size(); ++i) {
    if (i > 0) entry.push_back(',');
    entry += html::Escape(assets[i].ImmichAsset.ID + ":" + assets[i].User);
  }
  return entry;
}

std::vector<std::string> renderEntries(const std::vector<std::string>& history,
                                       const std::vector<common::ViewImageData>& assets) {
  const std::string fresh = newHistoryEntry(assets);
  std::vector<std::string> out;
  if (history.empty()) {
    out.push_back(fresh);
  } else if (const std::string& last = history.back(); !last.empty() && last.front() == '*') {
    // With {a, *b} and the new slide *c the result is {a, b, *c}: older marks are cleared so that
    // one cursor remains.
    for (size_t i = 0; i + 1 < history.size(); ++i) out.push_back(Unmarked(history[i]));
    // The marked slide was rendered again, so it is kept and not added twice.
    if (last == fresh) {
      out.push_back(last);
    } else {
      out.push_back(Unmarked(last));
      out.push_back(fresh);
    }
  } else {
    // The newest entry carries no mark, so the page has stepped back and the list must not change.
    out = history;
  }
  if (out.size() > kHistoryLimit) {
    // The last entries, unless that would drop the marked one: then the
    // entries from the marked one on, so the page still knows where it stands.
    size_t start = out.size() - kHistoryLimit;
    for (size_t i = 0; i < start; ++i) {
      if (!out[i].empty() && out[i].front() == '*') {
        start = i;
        break;
      }
    }
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(start));
    // With 25 entries the cut starts at 5. If the mark is at 2, erasing from there leaves 23, and
    // this drops the three newest.
    out.resize(kHistoryLimit);
  }
  return out;
}

tavlo::Status History(html::Writer& w) {
  w.tag("form").id("tavlo-history").attr("hx-swap-oob", "true").children([&] {
    w.tag("input").cls({"tavlo-history--entry"}).attr("type", "hidden").attr("value", "");
  });
  return w.status();
}

tavlo::Status RenderHistory(html::Writer& w, const common::ViewData& view) {
  const config::Config& cfg = view;
  w.tag("form").id("tavlo-history").attr("hx-swap-oob", "true").children([&] {
    for (const std::string& entry : renderEntries(cfg.History, view.Assets)) renderHistoryInput(w, entry);
  });
  return w.status();
}

}  // namespace tavlo::partials
