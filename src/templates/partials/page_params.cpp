#include "templates/partials/page_params.hpp"

#include <nlohmann/json.hpp>

namespace tavlo::partials {

tavlo::Status Params(html::Writer& w, const utils::Values& queries) {
  w.tag("form").id("tavlo-params").children([&] {
    for (const auto& [key, values] : queries.items) {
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
  // Built as JSON rather than by formatting, so that no value can break out
  // of the header object.
  nlohmann::json headers = {{"tavlo-version", version}, {"tavlo-reload-timestamp", reload_timestamp}};
  w.tag("form").attr("hx-post", "/refresh/check").attr("hx-trigger", "every 7s").json("hx-headers", headers).end();
  return w.status();
}

}  // namespace tavlo::partials
