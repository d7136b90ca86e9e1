/*
 * Writes the notices that take a slide's place and a separate error document, all into the writer
 * the caller passes. Error and Message build the same nesting: an outer frame, which may carry the
 * timer that keeps the slideshow going, then a container, an icon, an optional heading and the
 * body. They differ in how the body is written, as text in the one and as ready markup in the
 * other. IframeError shares none of this, since its output has to stand without the page's scripts
 * and styles.
 */
#include "templates/partials/frames.hpp"

#include "i18n/i18n.hpp"
#include "templates/partials/glyphs.hpp"
#include "templates/partials/status.hpp"

namespace tavlo::partials {

namespace {

// setTimeout fires once per frame, so a further attempt depends on the next fragment bringing this
// handler again.
constexpr std::string_view kAutoAdvance = "setTimeout(function() { tavlo.triggerNewAsset(); }, 5000);";

// The iframe document links no style sheet, so its whole look comes from these rules.
constexpr std::string_view kIframeErrorCSS =
    "html{background-color:rgba(0,0,0,0.7);}"
    "html,body{width:100%;min-height:100%;margin:0;padding:0;box-sizing:border-box;font-family:Arial,sans-serif;"
    "display:flex;justify-content:center;align-items:center;color:white;}"
    ".iframe-error{padding:1.5rem;background-color:rgba(204, 0, 0, 0.4);border:0.125rem solid rgb(204, 0, 0);"
    "border-radius:0.75rem;}"
    ".iframe-error h1{font-size:3rem;}"
    ".iframe-error p{font-size:1.5rem;}";

}  // namespace

tavlo::Status Error(html::Writer& w, const ErrorData& data) {
  auto T = i18n::T();
  auto frame = w.tag("div");
  frame.cls({"frame", "frame-error"});
  // Set before the children, because an attribute belongs in the start tag. Without Retry the
  // frame starts no timer.
  if (data.Retry) frame.attr("hx-on:htmx:load", kAutoAdvance);
  frame.children([&] {
    w.tag("div").cls({"error-container"}).children([&] {
      w.tag("div").cls({"error"}).children([&] {
        Icon(w, kCircleExclamation);
        w.text(" ");
        if (!data.Title.empty()) w.tag("h2").cls({"error--title"}).text(data.Title);
        // A div: a paragraph cannot hold the list, the parser would close it first.
        w.tag("div").cls({"error--message"}).children([&] {
          w.tag("ul").children([&] {
            for (const char* key :
                 {"error_message_sources", "error_message_assets", "error_message_filters", "error_message_immich"}) {
              w.tag("li").text(T(key));
            }
          });
          w.tag("p").children([&] {
            w.text(T("error_message_full_error"));
            w.text(":");
            w.tag("br");
            w.tag("br");
            // Written as text, so angle brackets in an error show up literally and cannot break
            // the frame.
            w.tag("code").text(data.Message);
          });
        });
      });
    });
  });
  return w.status();
}

tavlo::Status Message(html::Writer& w, const MessageData& data) {
  auto frame = w.tag("div");
  frame.cls({"frame", "frame-message"});
  if (data.IsDownloading) frame.attr("hx-on:htmx:load", kAutoAdvance);
  frame.children([&] {
    w.tag("div").cls({"message-container"}).children([&] {
      w.tag("div").cls({"message"}).children([&] {
        Icon(w, data.IsDownloading ? kCircleDown : kCircleExclamation);
        w.text(" ");
        if (!data.Title.empty()) w.tag("h2").cls({"message--title"}).text(data.Title);
        // The caller composed the message from escaped values (see MessageData).
        w.tag("p").cls({"message--message"}).children([&] { w.trusted_markup(data.Message); });
      });
    });
  });
  // The indicator comes after the frame's children are done, so it is a sibling of the frame and
  // not part of it.
  if (data.IsDownloading) return DownloadingStatus(w, true);
  return w.status();
}

// Both strings are written as text, unlike the body of Message.
tavlo::Status IframeError(html::Writer& w, std::string_view title, std::string_view message) {
  w.trusted_markup("<!doctype html>");
  w.tag("html").attr("lang", "en").children([&] {
    w.tag("head").children([&] {
      w.tag("meta").attr("charset", "UTF-8");
      w.tag("meta").attr("name", "viewport").attr("content", "width=device-width, initial-scale=1.0");
      w.tag("title").text("iFrame demo");
      w.style(kIframeErrorCSS);
    });
    w.tag("body").cls({"notranslate"}).children([&] {
      w.tag("div").cls({"iframe-error"}).children([&] {
        w.tag("h1").text(title);
        w.tag("p").text(message);
      });
    });
  });
  return w.status();
}

}  // namespace tavlo::partials
