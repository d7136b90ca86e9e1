/*
 * Writes small, independent pieces of markup that share no state. Params and RefreshCheck carry
 * data from the server into later requests, as hidden inputs and as request headers; the other two
 * are purely visual.
 */
#include "templates/partials/page_params.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tavlo::partials {

tavlo::Status Params(html::Writer& w, const utils::Values& queries) {
  w.tag("form").id("tavlo-params").children([&] {
    for (const auto& [key, values] : queries.items) {
      // A key with several values gets one input for each, so album=a and album=b both survive; a
      // key with an empty list gets none.
      for (const std::string& value : values) {
        w.tag("input").cls({"tavlo-param"}).attr("type", "hidden").attr("name", key).attr("value", value);
      }
    }
  });
  return w.status();
}

tavlo::Status ProgressBar(html::Writer& w, std::string_view position) {
  w.tag("div").cls({"progress", std::string("progress-") + std::string(position)}).children([&] {
    w.tag("div").cls({"progress--bar"}).end();
  });
  return w.status();
}

tavlo::Status SpinnerRotate(html::Writer& w) {
  w.tag("img").cls({"tavlo--spinner-rotate"}).trusted_url("src", "/assets/images/spinner_rotate.gif").attr("alt",
                                                                                                          "Loading spinner");
  return w.status();
}

tavlo::Status RefreshCheck(html::Writer& w, std::string_view version, std::string_view reload_timestamp) {
  // The header text keeps the form that pages of every version send; each
  // value goes in JSON-escaped, so that none can break out of the object.
  auto quoted = [](std::string_view value) {
    std::string text = html::JSON(nlohmann::json(std::string(value)));
    // Cuts off the quotes that the JSON text brings along, as the format below has its own: a"b is
    // dumped as "a\"b" and returned as a\"b.
    return text.substr(1, text.size() - 2);
  };
  const std::string headers = fmt::format(R"({{"tavlo-version": "{}", "tavlo-reload-timestamp":"{}"}})",
                                          quoted(version), quoted(reload_timestamp));
  w.tag("form").attr("hx-post", "/refresh/check").attr("hx-trigger", "every 7s").attr("hx-headers", headers).end();
  return w.status();
}

}  // namespace tavlo::partials
