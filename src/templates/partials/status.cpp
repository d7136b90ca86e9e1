/*
 * Builds the status corner from fixed SVG drawings and one indicator that has an idle and a
 * running form. Status puts the offline figure and the idle indicator into the page;
 * DownloadingStatus can also be rendered alone, to replace the indicator already there through an
 * out-of-band swap. Both forms carry the id download, and that shared id is what lets either one
 * take the other's place.
 */
#include "templates/partials/status.hpp"

namespace tavlo::partials {

namespace {

// The photo server's flower under a prohibition sign, 48 x 48.
constexpr std::string_view kOfflineArt =
    "<svg class=\"offline--icon\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\" fill=\"none\" "
    "xmlns=\"http://www.w3.org/2000/svg\"><clipPath id=\"offline-clip\"><rect width=\"48\" height=\"48\"/></clipPath>"
    "<g clip-path=\"url(#offline-clip)\" stroke=\"#0C1117\" stroke-width=\"0.6\">"
    "<ellipse cx=\"24\" cy=\"11\" rx=\"5\" ry=\"9\" fill=\"#FA2921\" opacity=\"0.9\"/>"
    "<ellipse cx=\"24\" cy=\"37\" rx=\"5\" ry=\"9\" fill=\"#18C249\" opacity=\"0.9\"/>"
    "<ellipse cx=\"11\" cy=\"24\" rx=\"9\" ry=\"5\" fill=\"#1E83F7\" opacity=\"0.9\"/>"
    "<ellipse cx=\"37\" cy=\"24\" rx=\"9\" ry=\"5\" fill=\"#FFB400\" opacity=\"0.9\"/>"
    "<ellipse cx=\"15\" cy=\"15\" rx=\"4\" ry=\"8\" transform=\"rotate(-45 15 15)\" fill=\"#ED79B5\" opacity=\"0.9\"/>"
    "<ellipse cx=\"33\" cy=\"33\" rx=\"4\" ry=\"8\" transform=\"rotate(-45 33 33)\" fill=\"#35A8DE\" opacity=\"0.9\"/>"
    "<ellipse cx=\"33\" cy=\"15\" rx=\"4\" ry=\"8\" transform=\"rotate(45 33 15)\" fill=\"#A1CF3A\" opacity=\"0.9\"/>"
    "<ellipse cx=\"15\" cy=\"33\" rx=\"4\" ry=\"8\" transform=\"rotate(45 15 33)\" fill=\"#9B5DE5\" opacity=\"0.9\"/>"
    "</g><path fill-rule=\"evenodd\" fill=\"#F3516B\" opacity=\"0.7\" d=\"M24 4a20 20 0 1 0 0 40a20 20 0 1 0 0-40z"
    "m0 5a15 15 0 0 1 9.4 3.3L12.3 33.4A15 15 0 0 1 24 9zm0 30a15 15 0 0 1-9.4-3.3l21.1-21.1A15 15 0 0 1 24 39z\"/>"
    "</svg>";

// Radius 27 plus half of the 6 wide stroke reaches 30, the very edge of the 60 by 60 view box, so
// a thicker stroke would be clipped.
constexpr std::string_view kSpinner =
    "<svg id=\"downloading-spinner\" viewBox=\"0 0 60 60\" width=\"60\" height=\"60\" fill=\"none\" "
    "xmlns=\"http://www.w3.org/2000/svg\"><circle id=\"downloading-circle\" cx=\"30\" cy=\"30\" r=\"27\" "
    "stroke=\"#1ed2bb\" stroke-width=\"6\"/></svg>";

// The arrow is drawn twice: even-odd filling cuts it out of the faint disc, then the second path
// fills that hole more strongly, so both copies must keep the same coordinates.
constexpr std::string_view kDownloadIcon =
    "<svg id=\"downloading--icon\" viewBox=\"0 0 46 46\" width=\"46\" height=\"46\" fill=\"none\" "
    "xmlns=\"http://www.w3.org/2000/svg\"><path fill-rule=\"evenodd\" fill=\"#1ED2BB\" fill-opacity=\"0.4\" "
    "d=\"M23 0a23 23 0 1 0 0 46a23 23 0 1 0 0-46zM20 11h6v12h6l-9 10l-9-10h6z\"/> "
    "<path fill=\"#1ED2BB\" fill-opacity=\"0.8\" d=\"M20 11h6v12h6l-9 10l-9-10h6z\"/></svg>";

}  // namespace

tavlo::Status Status(html::Writer& w) {
  w.tag("div").id("status").children([&] {
    OfflineIcon(w);
    // False gives the form without poll attributes, so a fresh page does not poll for a download
    // until a running form is swapped in.
    DownloadingStatus(w, false);
  });
  return w.status();
}

tavlo::Status OfflineIcon(html::Writer& w) {
  w.tag("figure").id("offline").children([&] { w.trusted_markup(kOfflineArt); });
  return w.status();
}

tavlo::Status DownloadingStatus(html::Writer& w, bool downloading) {
  auto div = w.tag("div");
  // The poll's answer carries nothing to swap in itself: an empty 200 while the
  // download runs, the idle indicator out of band after it. Swapping the body
  // in would wipe the indicator's picture.
  if (downloading) div.attr("hx-post", "/asset/downloading").attr("hx-trigger", "every 1s").attr("hx-swap", "none");
  div.id("download").attr("class", downloading ? "downloading" : "").attr("hx-swap-oob", "true");
  div.children([&] { DownloadingIcon(w, downloading); });
  return w.status();
}

tavlo::Status DownloadingIcon(html::Writer& w, bool downloading) {
  w.tag("figure").children([&] {
    // The spinner is added in front of the icon, which stays in both states.
    if (downloading) {
      w.trusted_markup(kSpinner);
      w.text(" ");
    }
    w.trusted_markup(kDownloadIcon);
  });
  return w.status();
}

}  // namespace tavlo::partials
