#pragma once
// The URL builder page: a form of every display setting the builder knows,
// with the photo server's people, albums and tags as choices, that posts
// itself to /url-builder/build and shows the built URL beside it. The basic
// page shows the settings changed most often, the extended page all of them;
// both come from one table of fields.
#include <string>
#include <string_view>
#include <vector>

#include "common/view_data.hpp"
#include "config/config.hpp"
#include "templates/html/html.hpp"
#include "templates/views/url_builder_widgets.hpp"
#include "utils/error.hpp"

namespace tavlo::views {

enum class URLBuilderWidget { Number, Text, Radio, Select, MultiSelect };

// Where a multiple-choice field takes its options from.
enum class URLBuilderChoices { None, People, Albums, AlbumsAndKeywords, Tags, Fixed };

// Which pages show a field.
enum class URLBuilderPageSet { Both, Extended, ExtendedWithLocations };

struct URLBuilderFormField {
  std::string_view Section;
  std::string_view Name;
  std::string_view Label;
  URLBuilderWidget Widget;
  URLBuilderPageSet Pages;
  std::string_view Help = {};
  ChoicePairs Pairs = {};  // radio, select and fixed multiple-choice options
  URLBuilderChoices Choices = URLBuilderChoices::None;
  int64_t Min = 0;
  int64_t Max = 0;  // 0: none
  // The placeholder of a number or text field: the request configuration's value.
  std::string (*Placeholder)(const config::Config&) = nullptr;
  bool LocationGroup = false;  // one of the "hide" fields under "Image Location"
};

// Every field of the form in page order.
const std::vector<URLBuilderFormField>& URLBuilderFormFields();

// The fields a page shows: the basic page leaves out those marked extended;
// the weather fields need at least one configured location.
std::vector<const URLBuilderFormField*> URLBuilderPageFields(bool extended, bool has_locations);

// The path alone without a password, else "?password=" and the password as a
// query component.
std::string urlBuilderNavLink(std::string_view path, std::string_view password);

// The weather field's choices: "Rotate" first when there is more than one
// location, then each trimmed name as label and value (empty names give none).
ChoicePairs weatherLocationOptions(const std::vector<config::WeatherLocation>& locations);

tavlo::Status URLBuilderForm(html::Writer& w, const config::Config& cfg, const common::URLViewData& data, bool extended);

tavlo::Status URLBuilder(html::Writer& w, const common::ViewData& view, const common::URLViewData& data, bool extended);

}  // namespace tavlo::views
