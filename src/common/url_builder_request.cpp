/*
 * Turns a posted form into a request with typed fields, and such a request into URL query values.
 * One table drives both directions: a row holds the form key, the URL key and a pointer to the
 * member, and the member's type decides how its text is parsed or written. FromForm stops at the
 * first value it can't parse, while QueryValues leaves out fields that are unset. A field without
 * a row in the table is neither read nor written.
 */
#include "common/url_builder_request.hpp"

#include <charconv>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace tavlo::common {
namespace {

using R = URLBuilderRequest;

// Reads the whole text as one number or gives nothing. "12" gives 12; "12px" stops at the p, short
// of the end, and " 12" fails at once, since from_chars skips no white space. A value too large
// for N comes back as an error code and is refused, not wrapped.
template <class N>
std::optional<N> parseNumber(std::string_view text) {
  // from_chars takes no "+" and, for unsigned types, no "-": exactly the
  // decimal forms the form may post.
  N n{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return n;
}

// The words the configuration binder reads, in any letter case.
std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"true", "1", "t"}) {
    if (utils::EqualsIgnoreCase(text, yes)) return true;
  }
  for (std::string_view no : {"false", "0", "f"}) {
    if (utils::EqualsIgnoreCase(text, no)) return false;
  }
  // Other words, such as "yes", and the empty text give no value, which makes FromForm refuse the
  // whole form.
  return std::nullopt;
}

}  // namespace

// The rows are built once, on the first call, and shared by reference afterwards. The two keys
// differ where a plural form field becomes a repeated singular URL key, as with albums and album.
// The member pointer needs care when a row is added: the compiler accepts a member of any type the
// variant lists, so a wrong one would silently put the value into another setting.
const std::vector<URLBuilderField>& URLBuilderFields() {
  static const std::vector<URLBuilderField> fields = {
      {"duration", "duration", &R::Duration},
      {"optimize_images", "optimize_images", &R::OptimizeImages},
      {"burn_in_interval", "burn_in_interval", &R::BurnInInterval},
      {"burn_in_duration", "burn_in_duration", &R::BurnInDuration},
      {"burn_in_opacity", "burn_in_opacity", &R::BurnInOpacity},
      {"people", "person", &R::People},
      {"require_all_people", "require_all_people", &R::RequireAllPeople},
      {"excluded_people", "exclude_person", &R::ExcludedPeople},
      {"albums", "album", &R::Albums},
      {"album_order", "album_order", &R::AlbumOrder},
      {"excluded_albums", "exclude_album", &R::ExcludedAlbums},
      {"tags", "tag", &R::Tags},
      {"excluded_tags", "exclude_tag", &R::ExcludedTags},
      {"rating", "rating", &R::Rating},
      {"memories", "memories", &R::ShowMemories},
      {"past_memory_days", "past_memory_days", &R::PastMemoryDays},
      {"show_archived", "show_archived", &R::ShowArchived},
      {"show_videos", "show_videos", &R::ShowVideos},
      {"live_photos", "live_photos", &R::LivePhotos},
      {"live_photo_loop_delay", "live_photo_loop_delay", &R::LivePhotoLoopDelay},
      {"show_animated_gifs", "show_animated_gifs", &R::ShowAnimatedGifs},
      {"show_time", "show_time", &R::ShowTime},
      {"time_format", "time_format", &R::TimeFormat},
      {"show_am_pm", "show_am_pm", &R::ShowAmPm},
      {"show_date", "show_date", &R::ShowDate},
      {"date_format", "date_format", &R::DateFormat},
      {"clock_source", "clock_source", &R::ClockSource},
      {"weather", "weather", &R::Weather},
      {"rotation_interval", "rotation_interval", &R::WeatherRotationInterval},
      {"weather_show_forecast", "weather_show_forecast", &R::WeatherShowForecast},
      {"weather_show_humidity", "weather_show_humidity", &R::WeatherShowHumidity},
      {"weather_show_wind", "weather_show_wind", &R::WeatherShowWind},
      {"weather_show_wind_direction", "weather_show_wind_direction", &R::WeatherShowWindDirection},
      {"weather_show_visibility", "weather_show_visibility", &R::WeatherShowVisibility},
      {"weather_show_temperature_range", "weather_show_temperature_range", &R::WeatherShowTemperatureRange},
      {"weather_round_temperature", "weather_round_temperature", &R::WeatherRoundTemperature},
      {"show_clear_cache_button", "show_clear_cache_button", &R::ShowClearCacheButton},
      {"show_progress_bar", "show_progress_bar", &R::ShowProgressBar},
      {"progress_bar_position", "progress_bar_position", &R::ProgressBarPosition},
      {"hide_cursor", "hide_cursor", &R::HideCursor},
      {"font_size", "font_size", &R::FontSize},
      {"theme", "theme", &R::Theme},
      {"layout", "layout", &R::Layout},
      {"transition", "transition", &R::Transition},
      {"image_fit", "image_fit", &R::ImageFit},
      {"image_effect", "image_effect", &R::ImageEffect},
      {"image_effect_amount", "image_effect_amount", &R::ImageEffectAmount},
      {"use_original_image", "use_original_image", &R::UseOriginalImage},
      {"show_image_rating", "show_image_rating", &R::ShowImageRating},
      {"show_owner", "show_owner", &R::ShowOwner},
      {"show_album_name", "show_album_name", &R::ShowAlbumName},
      {"show_person_name", "show_person_name", &R::ShowPersonName},
      {"show_person_age", "show_person_age", &R::ShowPersonAge},
      {"show_image_time", "show_image_time", &R::ShowImageTime},
      {"image_time_format", "image_time_format", &R::ImageTimeFormat},
      {"show_image_date", "show_image_date", &R::ShowImageDate},
      {"image_date_format", "image_date_format", &R::ImageDateFormat},
      {"show_image_description", "show_image_description", &R::ShowImageDescription},
      {"show_image_camera", "show_image_camera", &R::ShowImageCamera},
      {"show_image_exif", "show_image_exif", &R::ShowImageEXIF},
      {"show_image_location", "show_image_location", &R::ShowImageLocation},
      {"image_location_hide_city", "image_location_hide_city", &R::ImageLocationHideCity},
      {"image_location_hide_state", "image_location_hide_state", &R::ImageLocationHideState},
      {"image_location_hide_country", "image_location_hide_country", &R::ImageLocationHideCountry},
      {"show_image_qr", "show_image_qr", &R::ShowImageQR},
      {"show_image_id", "show_image_id", &R::ShowImageID},
      {"more_info_display", "more_info_display", &R::MoreInfoDisplay},
      {"more_info_like_button_action", "more_info_like_button_action", &R::MoreInfoLikeButtonAction},
      {"more_info_hide_button_action", "more_info_hide_button_action", &R::MoreInfoHideButtonAction},
      {"more_info_show_asset_link", "more_info_show_asset_link", &R::MoreInfoShowAssetLink},
      {"more_info_show_qr_code", "more_info_show_qr_code", &R::MoreInfoShowQRCode},
      {"more_info_show_rating", "more_info_show_rating", &R::MoreInfoRating},
      {"more_info_show_like_button", "more_info_show_like_button", &R::MoreInfoShowLikeButton},
      {"more_info_show_hide_button", "more_info_show_hide_button", &R::MoreInfoShowHideButton},
  };
  return fields;
}

// Walks the table, not the form, so posted keys without a row are ignored.
Result<URLBuilderRequest> URLBuilderRequest::FromForm(const utils::Values& form) {
  URLBuilderRequest r;
  for (const auto& f : URLBuilderFields()) {
    const auto& values = form.All(f.FormKey);
    // An absent key leaves the field at its default. A key sent with empty text goes on: a Text
    // then holds an empty string, while a Bool or a number fails to parse.
    if (values.empty()) continue;
    // A single field takes the first value, as form binders do.
    const std::string& first = values.front();
    // The lambda is instantiated for each kind of member pointer in the variant, and if constexpr
    // keeps only the branch that fits the field's type.
    bool ok = std::visit(
        [&](auto member) -> bool {
          auto& field = r.*member;
          using T = std::decay_t<decltype(field)>;
          if constexpr (std::is_same_v<T, List>) {
            field = values;
          } else if constexpr (std::is_same_v<T, Text>) {
            field = first;
          } else if constexpr (std::is_same_v<T, Bool>) {
            field = parseBool(first);
          } else {
            field = parseNumber<typename T::value_type>(first);
          }
          if constexpr (std::is_same_v<T, List> || std::is_same_v<T, Text>) {
            return true;
          } else {
            // The parsers report failure as an empty optional, so a field still empty here had
            // text that could not be read.
            return field.has_value();
          }
        },
        f.Field);
    if (!ok) return Fail("parsing form");
  }
  return r;
}

// Reverses FromForm, but under the URL keys. Numbers and Bools are written from their parsed
// values, so their spelling is normalised: a number posted as 060 comes out as 60, and a Bool
// posted as T as true.
utils::Values URLBuilderRequest::QueryValues() const {
  utils::Values out;
  for (const auto& f : URLBuilderFields()) {
    std::visit(
        [&](auto member) {
          const auto& field = this->*member;
          using T = std::decay_t<decltype(field)>;
          const std::string key(f.URLKey);
          if constexpr (std::is_same_v<T, List>) {
            // Repeats the key for each element: the albums a and b give album=a and album=b, and
            // an empty list adds nothing.
            for (const auto& v : field) out.Add(key, v);
          } else {
            // Unset differs from false: an unset Bool is left out, while a false one is written as
            // "false", so the URL can carry an explicit off.
            if (!field) return;
            if constexpr (std::is_same_v<T, Text>) {
              out.Add(key, *field);
            } else if constexpr (std::is_same_v<T, Bool>) {
              out.Add(key, *field ? "true" : "false");
            } else {
              out.Add(key, fmt::format("{}", *field));
            }
          }
        },
        f.Field);
  }
  return out;
}

}  // namespace tavlo::common
