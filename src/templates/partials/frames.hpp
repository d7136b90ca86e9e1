#pragma once
// The full-frame notices that stand in for a slide (swapped in like one) and
// the stand-alone error page of an iframe entry.
#include <string>
#include <string_view>

#include "templates/html/html.hpp"
#include "utils/error.hpp"

namespace tavlo::partials {

struct ErrorData {
  std::string Title;    // no heading when empty
  std::string Message;  // shown as text
  bool Retry = false;   // ask for the next asset 5 s after the frame appears
};

struct MessageData {
  std::string Title;
  // Markup the server composed itself; every value inside it is already escaped.
  std::string Message;
  bool IsDownloading = false;
};

// <div class="frame frame-error">: the hints and the full error text.
tavlo::Status Error(html::Writer& w, const ErrorData& data);
// <div class="frame frame-message">, followed by the download indicator while downloading.
tavlo::Status Message(html::Writer& w, const MessageData& data);
// A whole document of its own, for an iframe's srcdoc.
tavlo::Status IframeError(html::Writer& w, std::string_view title, std::string_view message);

}  // namespace tavlo::partials
