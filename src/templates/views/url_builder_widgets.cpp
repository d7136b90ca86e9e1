/*
 * Writes the controls of the URL builder form as HTML. Number, text and select fields go through
 * field(), which emits the caption and help text and then calls back for the control itself. Radio
 * groups and multiple-choice lists build the same form-group block themselves, because their
 * caption or id works differently. Select and radio run their options through withDefault() first,
 * and the searchable picker ends with a script call for the select just written. Nothing is kept
 * between calls, so the order of calls on the writer is the order on the page.
 */
#include "templates/views/url_builder_widgets.hpp"

#include <fmt/format.h>

#include "utils/text.hpp"

namespace tavlo::views {
namespace {

constexpr std::string_view kIDPrefix = "url-builder-";

// The label's "for" and the control's id must both come from here so that they match: "width"
// gives "url-builder-width". The form name itself stays without the prefix, as it is what gets
// submitted.
std::string controlID(std::string_view name) { return std::string(kIDPrefix) + std::string(name); }

// The caption, then the help text, inside the field's block.
template <class Control>
void field(html::Writer& w, std::string_view label, std::string_view name, std::string_view help, Control&& control) {
  w.tag("div").cls({"form-group"}).children([&] {
    w.tag("label").attr("for", controlID(name)).text(label);
    URLBuilderHelpText(w, help);
    control();
  });
}

// The leading "default" choice of empty value, then the given pairs.
ChoicePairs withDefault(const ChoicePairs& pairs) {
  // Label first, then value. {"24 hour", "24"} becomes {"default", "", "24 hour", "24"}, so the
  // default choice is always at index 0, which the callers test for.
  ChoicePairs all = {"default", ""};
  all.insert(all.end(), pairs.begin(), pairs.end());
  return all;
}

}  // namespace

std::string urlBuilderTitle(std::string_view text) {
  std::string out(text);
  bool start = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are parts of multi-byte UTF-8 characters and stay as they are. They still
    // end the start of a word, so an ASCII letter right after one is lowered.
    if (u < 0x80) c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = c == ' ' || c == '-';
  }
  return out;
}

void URLBuilderHelpText(html::Writer& w, std::string_view help) {
  const std::string_view text = utils::TrimSpace(help);
  std::string shown(text);
  if (!shown.empty() && shown.back() != '.') shown += '.';
  w.tag("div").cls({"form-group--description"}).text(shown);
}

void URLBuilderNumber(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                      int64_t min, int64_t max, std::string_view placeholder) {
  field(w, label, name, help, [&] {
    auto input = w.tag("input");
    input.attr("type", "number").id(controlID(name)).attr("name", name).attr("min", min);
    if (max != 0) input.attr("max", max);
    // A placeholder is not submitted by the browser, so it can show the current value while the
    // field itself stays empty.
    input.attr("placeholder", placeholder);
  });
}

void URLBuilderText(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                    std::string_view placeholder) {
  field(w, label, name, help, [&] {
    w.tag("input").attr("type", "text").id(controlID(name)).attr("name", name).attr("placeholder", placeholder).attr(
        "value", "");
  });
}

void URLBuilderSelect(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                      const ChoicePairs& pairs) {
  field(w, label, name, help, [&] {
    w.tag("select").id(controlID(name)).attr("name", name).children([&] {
      const ChoicePairs all = withDefault(pairs);
      // Steps over whole pairs; the i + 1 test drops a trailing label without a value instead of
      // reading past the end.
      for (size_t i = 0; i + 1 < all.size(); i += 2) {
        w.tag("option").attr("value", all[i + 1]).attr_if(i == 0, "selected", "selected").text(all[i]);
      }
    });
  });
}

void URLBuilderRadio(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                     const ChoicePairs& pairs) {
  w.tag("div").cls({"form-group"}).children([&] {
    // The group has no single control that a label could point to, so the caption is a legend
    // instead of going through field().
    w.tag("legend").text(label);
    URLBuilderHelpText(w, help);
    w.tag("div").cls({"form-group--radio-group"}).children([&] {
      const ChoicePairs all = withDefault(pairs);
      for (size_t i = 0; i + 1 < all.size(); i += 2) {
        // Radio ids carry no prefix: the form name, "_" and the value.
        const std::string id = fmt::format("{}_{}", name, all[i + 1]);
        w.tag("div").cls({"form-group--radio"}).children([&] {
          // The shared name makes the browser allow one choice per group. The value tells the ids
          // apart: for the name "layout" the default choice gets the id "layout_".
          w.tag("input")
              .attr("type", "radio")
              .id(id)
              .attr("name", name)
              .attr("value", all[i + 1])
              .attr_if(i == 0, "checked", "checked")
              .end();
          w.text(" ");
          w.tag("label").attr("for", id).text(urlBuilderTitle(all[i]));
        });
      }
    });
  });
}

void URLBuilderMultiSelectBase(html::Writer& w, std::string_view id, std::string_view label, std::string_view help,
                               std::string_view name, const partials::Children& options) {
  // Takes a finished id, used as given for both the label and the select, where the other fields
  // derive theirs from the name.
  w.tag("div").cls({"form-group"}).children([&] {
    w.tag("label").attr("for", id).text(label);
    URLBuilderHelpText(w, help);
    // No default entry is added here: a multiple select with nothing chosen submits nothing
    // anyway.
    w.tag("select").attr("name", name).id(id).flag("multiple").children([&] { return options(); });
  });
}

void URLBuilderMultiSelect(html::Writer& w, std::string_view label, std::string_view name, std::string_view help,
                           const partials::Children& options) {
  const std::string id = controlID(name);
  URLBuilderMultiSelectBase(w, id, label, help, name, options);
  // Must pass the same id as the select above, since the script has only that to find it by.
  w.script_call("urlBuilder.initMultiselect", {id, std::string(label)});
}

}  // namespace tavlo::views
