#include "templates/partials/url_result.hpp"

namespace tavlo::partials {

tavlo::Status URLResult(html::Writer& w, std::string_view url, std::string_view message) {
  w.tag("div").id("url-result").children([&] {
    if (!message.empty()) {
      w.tag("div").id("url-result--error").attr("role", "alert").attr("aria-live", "polite").text(message);
    }
    auto box = w.tag("div");
    box.id("url-result--url");
    if (message.empty()) {
      box.attr("class", "");
    } else {
      box.attr("class", "with-error").attr("aria-describedby", "url-result--error");
    }
    box.children([&] {
      // The URL is built by the server from its own host and the form's values.
      if (!url.empty()) w.tag("a").trusted_url("href", url).text(url);
    });
  });
  return w.status();
}

}  // namespace tavlo::partials
