/*
 * Renders a form of slideshow settings and posts it to /url-builder/build, whose reply replaces
 * the result box. One static table, built once by buildFields, describes the fields;
 * URLBuilderPageFields picks the entries for the basic or extended page, and URLBuilderForm walks
 * kSections and hands the entries to renderField, which chooses the widget. The config supplies
 * placeholders, weather names and the password, while people, albums and tags come from the
 * URLViewData. A field is shown only if its Section text equals a heading in kSections.
 */
#include "templates/views/url_builder.hpp"

#include <fmt/format.h>

#include "i18n/i18n.hpp"
#include "templates/partials/head.hpp"
#include "templates/views/html_tag.hpp"
#include "utils/query.hpp"
#include "utils/text.hpp"

namespace tavlo::views {
namespace {

using W = URLBuilderWidget;
using P = URLBuilderPageSet;
using C = URLBuilderChoices;
using config::Config;

// A ChoicePairs is a flat list of label, value, label, value. Here label and value are the same
// word.
const ChoicePairs kYesNo = {"true", "true", "false", "false"};

// Choices whose label is their value.
ChoicePairs same(std::initializer_list<std::string_view> values) {
  // For "top" and "bottom" the result is top, top, bottom, bottom, so the list has an even length
  // whatever is passed in.
  ChoicePairs out;
  for (auto v : values) {
    out.emplace_back(v);
    out.emplace_back(v);
  }
  return out;
}

std::string number(int64_t n) { return fmt::format("{}", n); }

// The braces fill the struct by position: section, name, label, widget, pages, help, pairs.
// Members after these keep their defaults, so no Placeholder is set, which renderField allows for.
URLBuilderFormField yesNo(std::string_view section, std::string_view name, std::string_view label, P pages,
                          std::string_view help) {
  return {section, name, label, W::Radio, pages, help, kYesNo};
}

// The placeholder is a plain function pointer, so the lambdas passed in must capture nothing. They
// get the config as an argument when a page is rendered, because the table itself is built once
// and outlives any single request.
URLBuilderFormField numberField(std::string_view section, std::string_view name, std::string_view label, P pages,
                                std::string_view help, int64_t min, int64_t max, std::string (*placeholder)(const Config&)) {
  URLBuilderFormField f{section, name, label, W::Number, pages, help};
  f.Min = min;
  f.Max = max;
  f.Placeholder = placeholder;
  return f;
}

// choices names the source of the options, which multiOptions reads at render time. fixed matters
// only together with C::Fixed, and then holds label and value pairs.
URLBuilderFormField multi(std::string_view section, std::string_view name, std::string_view label, P pages,
                          std::string_view help, C choices, ChoicePairs fixed = {}) {
  URLBuilderFormField f{section, name, label, W::MultiSelect, pages, help, std::move(fixed)};
  f.Choices = choices;
  return f;
}

// LocationGroup marks the field for the shared caption. URLBuilderForm joins only neighbouring
// marked fields, so entries made here must stay next to each other in the table, or the caption
// would appear more than once.
URLBuilderFormField locationHide(std::string_view name, std::string_view label, std::string_view help) {
  URLBuilderFormField f = yesNo("Metadata", name, label, P::Extended, help);
  f.LocationGroup = true;
  return f;
}

// Table order is page order within a section; between sections kSections decides. Entries written
// out in braces are filled by position: after the pairs come choices, min, max and placeholder,
// which is why the date formats spell out an empty list, C::None and two zeros to reach their
// lambda. A new struct member placed in between would shift them.
std::vector<URLBuilderFormField> buildFields() {
  // Weather fields need both the extended page and at least one configured location.
  constexpr auto kWeather = P::ExtendedWithLocations;
  return {
      numberField("Behaviour", "duration", "Duration", P::Both,
                  "The amount of time in seconds an asset will be displayed for", 0, 0,
                  [](const Config& c) { return number(c.Duration); }),
      yesNo("Behaviour", "optimize_images", "Optimize", P::Extended, "Resize images to the size of the screen"),
      numberField("Behaviour", "burn_in_interval", "Burn-in Interval", P::Extended,
                  "The interval between burn-in protection cycles (minutes, 0 to disable).", 0, 0,
                  [](const Config& c) { return number(c.BurnInInterval); }),
      numberField("Behaviour", "burn_in_duration", "Burn-in Duration", P::Extended,
                  "The duration of each burn-in protection cycle (seconds).", 1, 0,
                  [](const Config& c) { return number(c.BurnInDuration); }),
      numberField("Behaviour", "burn_in_opacity", "Burn-in Opacity", P::Extended,
                  "The opacity the UI will dip to, as a percentage", 0, 100,
                  [](const Config& c) { return number(c.BurnInOpacity); }),

      multi("Buckets", "people", "People", P::Both, "Person or people you want to display", C::People),
      yesNo("Buckets", "require_all_people", "Require all people", P::Both,
            "Only show assets in which every chosen person appears"),
      multi("Buckets", "excluded_people", "Excluded people", P::Extended, "People whose assets are never shown",
            C::People),
      multi("Buckets", "albums", "Albums", P::Both,
            "Album or albums you want to display. Albums with ~ special keyword albums", C::AlbumsAndKeywords),
      multi("Buckets", "excluded_albums", "Excluded albums", P::Extended, "Albums whose assets are never shown",
            C::Albums),
      {"Buckets", "album_order", "Album order", W::Radio, P::Both, "The order in which albums will be displayed.",
       same({"random", "newest", "oldest"})},
      multi("Buckets", "tags", "Tags", P::Both, "Tag or tags you want to display", C::Tags),
      multi("Buckets", "excluded_tags", "Excluded tags", P::Extended, "Tags whose assets are never shown", C::Tags),
      numberField("Buckets", "rating", "Rating", P::Both, "Show assets with this star rating (-1 for none)", -1, 5,
                  // Ratings are whole stars: a configured 2.5 reads as 2.
                  [](const Config& c) { return number(static_cast<int64_t>(c.Rating)); }),
      yesNo("Buckets", "memories", "Memories", P::Both, "Display memories of this day in past years"),
      numberField("Buckets", "past_memory_days", "Past memory days", P::Extended,
                  "Include memories from the last N days. 0 shows only today.", 0, 360,
                  [](const Config& c) { return number(c.PastMemoryDays); }),
      yesNo("Buckets", "show_archived", "Include archived", P::Extended, "Include archived assets"),

      yesNo("Video", "show_videos", "Show videos", P::Extended, "Display videos."),
      yesNo("Video", "live_photos", "Live photos", P::Extended, "Play the motion clip of live photos"),
      numberField("Video", "live_photo_loop_delay", "Live photo loop delay", P::Extended,
                  "Seconds to wait before a live photo's clip plays again", 0, 0,
                  [](const Config& c) { return number(c.LivePhotoLoopDelay); }),
      yesNo("Video", "show_animated_gifs", "Show animated GIFs", P::Extended, "Display animated GIFs"),

      yesNo("Clock", "show_time", "Show time", P::Both, "Display the time"),
      {"Clock", "time_format", "Time format", W::Radio, P::Extended, "The time format of the clock",
       {"24 hour", "24", "12 hour", "12"}},
      yesNo("Clock", "show_am_pm", "Show AM/PM", P::Extended,
            "Display AM/PM indicator for the time when the time format is 12 hour."),
      yesNo("Clock", "show_date", "Show date", P::Both, "Display the date"),
      {"Clock", "date_format", "Date format", W::Text, P::Extended, "The date format of the clock", {}, C::None, 0, 0,
       [](const Config& c) { return c.DateFormat; }},
      {"Clock", "clock_source", "Clock source", W::Radio, P::Extended,
       "Take the time from the display or from the server", {"Client", "client", "Server", "server"}},

      yesNo("User Interface", "show_clear_cache_button", "Show clear cache button", P::Extended,
            "Show a menu button to clear the Tavlo server cache."),
      yesNo("User Interface", "show_progress_bar", "Show progress bar", P::Both,
            "Display a bar showing how long the asset stays"),
      {"User Interface", "progress_bar_position", "Progress bar position", W::Radio, P::Extended,
       "Where the progress bar is shown", same({"top", "bottom"})},
      yesNo("User Interface", "hide_cursor", "Hide cursor", P::Extended, ""),
      numberField("User Interface", "font_size", "Font size", P::Extended,
                  "The base font size for Tavlo. Default is 100% (16px).", 100, 0,
                  [](const Config& c) { return number(c.FontSize); }),
      {"User Interface", "theme", "Theme", W::Select, P::Both, "The look of the overlays",
       same({"fade", "solid", "bubble"})},
      {"User Interface", "layout", "Layout", W::Select, P::Both, "How assets are arranged on the screen",
       same({"single", "portrait", "landscape", "splitview", "splitview-landscape"})},

      {"Transitions", "transition", "Transition", W::Select, P::Both, "How one asset gives way to the next",
       same({"none", "fade", "cross-fade"})},

      {"Image Display Options", "image_fit", "Image fit", W::Radio, P::Extended, "How an image fills the screen",
       same({"none", "contain", "cover"})},
      {"Image Display Options", "image_effect", "Image effect", W::Radio, P::Extended, "A slow movement of the image",
       same({"none", "zoom", "smart-zoom"})},
      numberField("Image Display Options", "image_effect_amount", "Image effect amount", P::Extended,
                  "How far the image effect zooms, as a percentage", 100, 0,
                  [](const Config& c) { return number(c.ImageEffectAmount); }),
      yesNo("Image Display Options", "use_original_image", "Use original image", P::Extended,
            "Use the original image instead of the Immich optimized version."),

      yesNo("Metadata", "show_image_rating", "Show star rating", P::Extended, "Display the asset's star rating"),
      yesNo("Metadata", "show_owner", "Show owner", P::Extended, "Display the asset's owner"),
      yesNo("Metadata", "show_album_name", "Show album name", P::Extended, "Display the album the asset is in"),
      yesNo("Metadata", "show_person_name", "Show person name", P::Extended, "Display the names of people in the asset"),
      yesNo("Metadata", "show_person_age", "Show person age", P::Extended, "Display the ages of people in the asset"),
      yesNo("Metadata", "show_image_time", "Show image time", P::Extended, "Display the time the asset was taken"),
      {"Metadata", "image_time_format", "Image time format", W::Radio, P::Extended, "The format of the asset's time",
       {"24 hour", "24", "12 hour", "12"}},
      yesNo("Metadata", "show_image_date", "Show image date", P::Extended, "Display the date the asset was taken"),
      {"Metadata", "image_date_format", "Image date format", W::Text, P::Extended, "The format of the asset's date", {},
       C::None, 0, 0, [](const Config&) { return std::string("YYYY-MM-DD"); }},
      yesNo("Metadata", "show_image_description", "Show image description", P::Extended,
            "Display the asset's description"),
      yesNo("Metadata", "show_image_camera", "Show image camera", P::Extended, "Display the camera that took the asset"),
      yesNo("Metadata", "show_image_exif", "Show image EXIF", P::Extended, "Display the exposure details"),
      yesNo("Metadata", "show_image_location", "Show image location", P::Extended, "Display where the asset was taken"),
      locationHide("image_location_hide_city", "Hide city", "Leave the city out of the location"),
      locationHide("image_location_hide_state", "Hide state", "Leave the state out of the location"),
      locationHide("image_location_hide_country", "Hide country", "Leave the country out of the location"),
      yesNo("Metadata", "show_image_qr", "Show image QR", P::Extended,
            "Display a QR code linking to the original image (in Immich)."),
      yesNo("Metadata", "show_image_id", "Show image ID", P::Extended, "Display the asset's identifier"),

      {"Weather", "weather", "Weather location", W::Select, kWeather,
       "The configured weather location name, or rotate to cycle through configured locations."},
      numberField("Weather", "rotation_interval", "Weather rotation interval", kWeather,
                  "The interval in seconds to rotate weather locations.", 10, 0,
                  [](const Config& c) { return number(c.Weather.RotationInterval); }),
      yesNo("Weather", "weather_show_forecast", "Show forecast", kWeather,
            "Display the weather forecast when forecast data is configured for the selected location at startup."),
      yesNo("Weather", "weather_show_humidity", "Show humidity", kWeather, "Display the humidity"),
      yesNo("Weather", "weather_show_wind", "Show wind", kWeather, "Display the wind speed"),
      yesNo("Weather", "weather_show_wind_direction", "Show wind direction", kWeather, "Display the wind direction"),
      yesNo("Weather", "weather_show_visibility", "Show visibility", kWeather, "Display the visibility"),
      yesNo("Weather", "weather_show_temperature_range", "Show temperature range", kWeather,
            "Display the next 24 hour high and low when forecast data is configured for the selected location at "
            "startup."),
      yesNo("Weather", "weather_round_temperature", "Round temperature", kWeather,
            "Show temperatures as whole degrees"),

      yesNo("More Information Overlay", "more_info_display", "Display overlay", P::Extended,
            "Offer the more information panel"),
      yesNo("More Information Overlay", "more_info_show_asset_link", "Show asset link", P::Extended,
            "Show a link that opens the asset in Immich"),
      yesNo("More Information Overlay", "more_info_show_qr_code", "Show QR code", P::Extended,
            "Show a QR code of the asset's link"),
      yesNo("More Information Overlay", "more_info_show_rating", "Show rating", P::Extended,
            "Show the star rating, which can be changed"),
      yesNo("More Information Overlay", "more_info_show_like_button", "Show like button", P::Extended,
            "Show the like button"),
      multi("More Information Overlay", "more_info_like_button_action", "Like button action", P::Extended,
            "Action(s) to perform when the like button is clicked.", C::Fixed, {"Favorite", "favorite", "Album", "album"}),
      yesNo("More Information Overlay", "more_info_show_hide_button", "Show hide button", P::Extended,
            "Show the hide button"),
      multi("More Information Overlay", "more_info_hide_button_action", "Hide button action", P::Extended,
            "Action(s) to perform when the hide button is clicked.", C::Fixed, {"Tag", "tag", "Archive", "archive"}),
  };
}

// The section headings in page order, and whether the basic page has them.
struct Section {
  // Also a key: URLBuilderForm compares it with each field's Section, so changing one text without
  // the other drops those fields from the page.
  std::string_view Heading;
  // False skips the whole section on the basic page, even for a field marked P::Both. The sections
  // marked false below hold no such field; one added there would not show on the basic page.
  bool Basic;
};
constexpr Section kSections[] = {
    {"Behaviour", true},  {"Buckets", true},  {"Video", false},   {"Clock", true},
    {"User Interface", true}, {"Transitions", true}, {"Image Display Options", false}, {"Metadata", false},
    {"Weather", false}, {"More Information Overlay", false},
};

constexpr std::string_view kSkipTag = "tavlo-skip";

// A match on either the name or the value is enough, whatever the letter case, so a tag named
// "Tavlo-Skip" is caught too.
bool isSkipTag(const immich::Tag& t) {
  return utils::EqualsIgnoreCase(t.Name, kSkipTag) || utils::EqualsIgnoreCase(t.Value, kSkipTag);
}

// The value is what the form submits, the label what the user reads. Note the argument order: it
// is the reverse of a ChoicePairs entry, where the label comes first.
void option(html::Writer& w, std::string_view value, std::string_view label) {
  w.tag("option").attr("value", value).text(label);
}

// Writes only the option elements, as renderField calls it from the callback it gives to
// URLBuilderMultiSelect. An empty people, album or tag list simply adds no options.
void multiOptions(html::Writer& w, const URLBuilderFormField& f, const common::URLViewData& data) {
  switch (f.Choices) {
    case C::People:
      for (const auto& p : data.People) option(w, p.ID, p.Name);
      break;
    case C::Albums:
    case C::AlbumsAndKeywords:
      for (const auto& a : data.Albums) option(w, a.ID, a.AlbumName);
      // Excluded albums use C::Albums and skip this block, so the keywords are offered only when
      // choosing albums to show.
      if (f.Choices == C::AlbumsAndKeywords) {
        option(w, "all", "~ All Albums");
        option(w, "owned", "~ Owned Albums");
        option(w, "shared", "~ Shared Albums");
        option(w, "favorites", "~ Favorites");
      }
      break;
    case C::Tags:
      for (const auto& t : data.Tags) {
        // Holds for both tag fields, so the skip tag is offered neither as a tag to show nor as
        // one to exclude.
        if (!isSkipTag(t)) option(w, t.ID, t.Name);
      }
      break;
    case C::Fixed:
      // Testing i + 1 against the size ignores a label left without a value and copes with an
      // empty list, where size() - 1 would wrap around. From Favorite, favorite, Album, album it
      // writes the value favorite labelled Favorite, then album labelled Album.
      for (size_t i = 0; i + 1 < f.Pairs.size(); i += 2) option(w, f.Pairs[i + 1], f.Pairs[i]);
      break;
    case C::None:
      break;
  }
}

void renderField(html::Writer& w, const URLBuilderFormField& f, const Config& cfg, const common::URLViewData& data) {
  // Read from the config of this request. Only the number and text widgets receive it; fields
  // without a Placeholder function get an empty text.
  const std::string placeholder = f.Placeholder ? f.Placeholder(cfg) : std::string();
  switch (f.Widget) {
    case W::Number:
      URLBuilderNumber(w, f.Label, f.Name, f.Help, f.Min, f.Max, placeholder);
      break;
    case W::Text:
      URLBuilderText(w, f.Label, f.Name, f.Help, placeholder);
      break;
    case W::Radio:
      URLBuilderRadio(w, f.Label, f.Name, f.Help, f.Pairs);
      break;
    case W::Select:
      // The weather field is the one select whose choices come from the config, so its table entry
      // has no pairs. The other selects carry theirs in the table.
      URLBuilderSelect(w, f.Label, f.Name, f.Help,
                       f.Name == "weather" ? weatherLocationOptions(cfg.Weather.Locations) : f.Pairs);
      break;
    case W::MultiSelect:
      // The callback holds references to f and data, so it has to run before renderField returns.
      URLBuilderMultiSelect(w, f.Label, f.Name, f.Help, [&]() -> tavlo::Status {
        multiOptions(w, f, data);
        return Ok();
      });
      break;
  }
}

// The three "hide" switches of the location, grouped under one caption.
template <class Body>
void locationGroup(html::Writer& w, Body&& body) {
  w.tag("div").cls({"form-group"}).children([&] {
    w.tag("label").text("Image Location");
    w.tag("div").cls({"form-group--description"}).text("These options only apply when \u201CShow image location\u201D is enabled.");
    // The body runs inside this div, so the fields it writes are indented under the caption.
    w.tag("div").attr("style", "padding-left: 1rem; display: flex; flex-direction: column; gap: 1.5rem").children(body);
  });
}

bool hasLocations(const Config& cfg) { return !cfg.Weather.Locations.empty(); }

}  // namespace

// The table is built on the first call, which C++ guards against concurrent callers, and is const
// afterwards. URLBuilderPageFields hands out pointers into it, so they stay valid for as long as
// the table lives; a table that could grow would break them.
const std::vector<URLBuilderFormField>& URLBuilderFormFields() {
  static const std::vector<URLBuilderFormField> fields = buildFields();
  return fields;
}

std::vector<const URLBuilderFormField*> URLBuilderPageFields(bool extended, bool has_locations) {
  std::vector<const URLBuilderFormField*> out;
  for (const auto& f : URLBuilderFormFields()) {
    // P::Both passes on either page. On the extended page a P::Extended field passes regardless of
    // locations, while the remaining kind needs them. On the extended page without locations,
    // duration and optimize_images are therefore shown and weather is not; on the basic page only
    // duration is.
    const bool shown = f.Pages == P::Both || (extended && (f.Pages == P::Extended || has_locations));
    if (shown) out.push_back(&f);
  }
  return out;
}

// With the password abc, /url-builder becomes /url-builder?password=abc. Escaping keeps a
// character such as & from ending the parameter early. The path must not have a query of its own,
// as the question mark is added without looking.
std::string urlBuilderNavLink(std::string_view path, std::string_view password) {
  if (password.empty()) return std::string(path);
  return std::string(path) + "?password=" + utils::QueryEscape(password);
}

ChoicePairs weatherLocationOptions(const std::vector<config::WeatherLocation>& locations) {
  ChoicePairs out;
  // Rotating makes sense only with more than one entry, so a single location is offered alone.
  if (locations.size() > 1) {
    out.push_back(urlBuilderTitle("rotate"));
    out.push_back("rotate");
  }
  for (const auto& loc : locations) {
    // The trimmed name serves as both label and value, and blank names are left out. Paris and
    // Oslo give the rotate pair followed by Paris, Paris, Oslo, Oslo.
    const std::string name(utils::TrimSpace(loc.Name));
    if (name.empty()) continue;
    out.push_back(name);
    out.push_back(name);
  }
  return out;
}

tavlo::Status URLBuilderForm(html::Writer& w, const Config& cfg, const common::URLViewData& data, bool extended) {
  auto T = i18n::T();
  const std::string& password = cfg.Tavlo.Password;
  // Filtered once for the whole page; the section loop below then picks its fields out of this
  // list, which keeps table order.
  const auto fields = URLBuilderPageFields(extended, hasLocations(cfg));
  w.tag("section").cls({"url-container--form", extended ? "extended" : ""}).children([&] {
    w.tag("div").cls({"url-container--form--content"}).children([&] {
      w.tag("div").cls({"content"}).children([&] {
        w.tag("h1").text(T("url_builder"));
        // The variant link is the server's own path with the password: no scheme check needed.
        w.tag("a")
            .cls({"extended-link"})
            .trusted_url("href", urlBuilderNavLink(extended ? "/url-builder" : "/url-builder/extended", password))
            .text(T(extended ? "basic_options" : "extended_options"));
        // Held in a variable because one attribute depends on the password, and it has to be added
        // before children writes the content.
        auto form = w.tag("form");
        // htmx posts once on load, so the result appears before anything is changed, and again
        // after each change. With outerHTML the reply takes the place of the #url-result element
        // itself, so it must carry that id again or the next post finds no target.
        form.id("url-builder-form")
            .attr("hx-post", "/url-builder/build")
            .attr("hx-trigger", "load,change,multiselect-change from:body")
            .attr("hx-target", "#url-result")
            .attr("hx-swap", "outerHTML");
        // htmx adds this header to the form's requests, so the build call carries the password.
        // Without a password the attribute is left out altogether.
        if (!password.empty()) form.json("hx-headers", {{"Authorization", "Bearer " + password}});
        form.children([&] {
          for (const auto& section : kSections) {
            if (!extended && !section.Basic) continue;
            w.tag("h2").text(section.Heading);
            // Reached only on the extended page, since Weather is not a basic section. Without
            // locations the weather fields were already filtered out, so this note keeps the
            // heading from standing over nothing.
            if (section.Heading == "Weather" && !hasLocations(cfg)) {
              w.tag("div").cls({"form-group"}).children(
                  [&] { w.tag("span").text("No weather locations configured."); });
              continue;
            }
            for (size_t i = 0; i < fields.size(); ++i) {
              const auto& f = *fields[i];
              // Each section scans the full list, so fields of one section need not be adjacent in
              // the table.
              if (f.Section != section.Heading) continue;
              if (!f.LocationGroup) {
                renderField(w, f, cfg, data);
                continue;
              }
              // Finds the end of the run of marked fields that starts at i. If the three stand at
              // 40, 41 and 42, end stops at 43 and the group draws 40 to 42.
              size_t end = i;
              while (end < fields.size() && fields[end]->LocationGroup) ++end;
              locationGroup(w, [&] {
                for (size_t k = i; k < end; ++k) renderField(w, *fields[k], cfg, data);
              });
              // The loop's own ++i then lands on end, the first field after the group. Setting i
              // to end here would skip that field.
              i = end - 1;
            }
          }
        });
      });
      w.tag("div").cls({"result--container"}).children([&] {
        w.tag("div").cls({"result"}).children([&] {
          // Empty until the reply to the form's load request replaces it.
          w.tag("div").id("url-result").end();
          w.tag("button").cls({"copy"}).children([&] {
            // Two overlapping sheets.
            w.trusted_markup(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 18\" width=\"16\" height=\"18\" "
                "aria-hidden=\"true\"><path fill=\"currentColor\" d=\"M11 0H2a2 2 0 0 0-2 2v11h2V2h9V0zm3 "
                "4H6a2 2 0 0 0-2 2v10a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2zm0 12H6V6h8v10z\"/></svg>");
          });
        });
      });
    });
  });
  return w.status();
}

tavlo::Status URLBuilder(html::Writer& w, const common::ViewData& view, const common::URLViewData& data, bool extended) {
  const Config& cfg = view;
  return HTMLTag(w, cfg.SystemLang, {}, [&]() -> tavlo::Status {
    w.tag("head").children([&]() -> tavlo::Status {
      // A failure here returns before the page script is written.
      if (auto st = partials::Head(w, view); !st) return st;
      // The version is part of the file name, so a new version makes browsers fetch the script
      // again instead of using a cached copy.
      w.tag("script").url("src", fmt::format("/assets/js/url-builder.{}.js", view.TavloVersion)).end();
      return Ok();
    });
    w.tag("body").id("url-builder").cls({"notranslate"}).children([&]() -> tavlo::Status {
      // The div's callback returns nothing, so the form's status is carried out through st for the
      // body's callback to return.
      tavlo::Status st;
      w.tag("div").cls({"url-container"}).children([&] { st = URLBuilderForm(w, cfg, data, extended); });
      return st;
    });
    return w.status();
  });
}

}  // namespace tavlo::views
