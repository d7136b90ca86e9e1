// The more-information panel: everything known about the assets on screen,
// with the controls that act on them.
#include <fmt/format.h>

#include "i18n/i18n.hpp"
#include "templates/partials/action_buttons.hpp"
#include "templates/partials/asset_link.hpp"
#include "templates/partials/facts.hpp"
#include "templates/partials/icon_rows.hpp"
#include "templates/partials/metadata.hpp"
#include "templates/partials/rating.hpp"

namespace tavlo::partials {

namespace {

using html::Markup;

// Where the place's map link searches for the coordinates.
constexpr std::string_view kMapServiceOrigin = "https://www.google.com";

// Used twice for the webhook button: to decide whether it is shown, and as the event in its
// request headers. Both must name the same event.
constexpr std::string_view kWebhookTriggerEvent = "user.webhook.trigger.info_overlay";

// <div><div><h3>heading</h3></div>body</div>, the frame of every section.
void section(html::Writer& w, std::string_view heading, const std::function<void()>& body) {
  // The heading goes in as text, and the body writes its own elements after it, inside the same
  // outer div.
  w.tag("div").children([&] {
    w.tag("div").children([&] { w.tag("h3").text(heading); });
    body();
  });
}

// The stars can be edited in the panel unless offline mode is on; then they are written without
// their post attributes. The caller decides whether the rating is shown at all.
tavlo::Status rating(html::Writer& w, std::string_view asset_id, std::string_view user, int64_t stars, bool offline) {
  w.tag("div").cls({"more-info--rating"}).children([&] { return RatingStars(w, asset_id, user, stars, !offline, false); });
  return w.status();
}

tavlo::Status originalImageTimeLocation(html::Writer& w, const common::ViewData& view, size_t index) {
  auto T = i18n::T();
  const immich::ExifInfo& exif = view.Assets[index].ImmichAsset.ExifInfo;
  const std::string date = AssetDateTime(view, index, true);
  // No part is hidden and the list of hidden countries is empty, so the panel gives the full place
  // even where the overlay's settings leave out the city, state or country.
  const Markup place = AssetLocation(false, false, false, {}, exif);
  section(w, date.empty() ? T("unknown_date_time") : date, [&] {
    w.tag("div").children([&] {
      if (place.empty()) {
        // An empty place is tested first, so an asset with coordinates but no place text gets the
        // "unknown" row and no map link.
        locationIcon(w, Markup::Text(T("unknown_location")));
      } else if (exif.Latitude != 0 && exif.Longitude != 0) {
        // The format prints six decimals: 48.8566 and 2.3522 become "q=48.856600,2.352200". Only
        // numbers and the fixed origin enter the address, which is why it can go out through
        // trusted_url.
        const std::string map = fmt::format("{}/maps?q={:f},{:f}", kMapServiceOrigin, exif.Latitude, exif.Longitude);
        w.tag("a")
            .cls({"more-info--image--maps-link"})
            .trusted_url("href", map)
            .attr("target", "_blank")
            .children([&] { return locationIcon(w, place); });
      } else {
        // With either coordinate at 0 the place is shown as a plain row, without a link.
        locationIcon(w, place);
      }
    });
  });
  return w.status();
}

// The camera text is the heading and the exposure facts are the row below it. Each falls back on
// its own, so a known camera can stand over unknown exposure facts.
tavlo::Status cameraData(html::Writer& w, const immich::ExifInfo& exif) {
  auto T = i18n::T();
  const std::string camera = AssetCameraData(exif);
  const Markup exposure = AssetExif(exif);
  section(w, camera.empty() ? T("unknown_make") : camera, [&] {
    w.tag("div").children([&] { return exifIcon(w, exposure.empty() ? Markup::Text(T("unknown_stats")) : exposure); });
  });
  return w.status();
}

tavlo::Status originalAssetData(html::Writer& w, const immich::Asset& asset) {
  const immich::ExifInfo& exif = asset.ExifInfo;
  // For 4000 by 3000 pixels the row reads "4000 x 3000 | " and then the size from byteSize. Only
  // the separator's span is fixed markup; the numbers are added as text.
  const Markup file = Markup::Text(fmt::format("{} x {} ", exif.ExifImageWidth, exif.ExifImageHeight)) +
                      Markup::Fixed("<span class=\"asset--metadata--exif--seperator\">&#124;</span>") +
                      Markup::Text(" " + byteSize(exif.FileSizeInByte));
  section(w, asset.OriginalFileName, [&] { imageIcon(w, file); });
  return w.status();
}

// Lists the named persons in one row, separated by commas. Nothing is written, not even the
// heading, when no person has a name.
tavlo::Status people(html::Writer& w, const immich::List<immich::Person>& persons, bool year_unit,
                     int64_t switch_after, const immich::Time& moment) {
  std::vector<Markup> entries;
  for (const immich::Person& p : persons) {
    if (p.Name.empty()) continue;
    std::string entry = p.Name;
    // The age follows in brackets, as in "Ann (34)", and is left out when getPersonAge gives an
    // empty text. It is worked out for the moment passed in, which for the panel is the asset's
    // local time and not today.
    if (const std::string age = getPersonAge(year_unit, switch_after, moment, p); !age.empty()) {
      entry += " (" + age + ")";
    }
    entries.push_back(Markup::Text(entry));
  }
  if (entries.empty()) return w.status();
  // The row is rendered into a string before the section is opened, so a failure returns here
  // without leaving a heading that has no content.
  auto [row, st] = TemplString([&](html::Writer& rw) { return personIcon(rw, Markup::Join(entries, Markup::Fixed(", "))); });
  if (!st) return st;
  section(w, i18n::T()("people"), [&] { w.tag("div").children([&] { w.markup(row); }); });
  return w.status();
}

// Puts each tag that has a value into its own span. As with people, no usable entry means no
// section, and the row is rendered before the section starts.
tavlo::Status tags(html::Writer& w, const immich::Tags& list) {
  Markup spans;
  for (const immich::Tag& t : list) {
    if (t.Value.empty()) continue;
    // The value is added as text between two fixed pieces, so markup characters in a tag's name
    // can't become elements of the page.
    spans += Markup::Fixed("<span>") + Markup::Text(t.Value) + Markup::Fixed("</span>");
  }
  if (spans.empty()) return w.status();
  auto [row, st] = TemplString([&](html::Writer& rw) { return tagIcon(rw, spans); });
  if (!st) return st;
  section(w, i18n::T()("tags"), [&] { w.tag("div").cls({"more-info--tag"}).children([&] { w.markup(row); }); });
  return w.status();
}

// Writes everything for one asset: the data column first, then the QR code beside it. The index
// must be below the number of assets, as it is used here without a check; RenderMoreInfo's loop
// keeps to that.
void assetBlock(html::Writer& w, const common::ViewData& view, size_t index, std::string_view secret) {
  const config::Config& cfg = view;
  auto T = i18n::T();
  const immich::Asset& asset = view.Assets[index].ImmichAsset;
  const std::string user = asset.SelectedUser();
  w.tag("div").cls({"more-info--image", "more-info--image-" + cfg.MenuPosition}).children([&] {
    w.tag("div").cls({"more-info--image--data"}).children([&] {
      // Offline mode drops the whole group with its container. The asset link, the webhook button
      // and the QR code further down don't depend on it.
      if (!cfg.UseOfflineMode) {
        w.tag("div").cls({"more-info--button-group"}).children([&] {
          if (cfg.MoreInfo.Show.LikeButton) {
            LikeButton(w, asset.ID, user, asset.IsFavorite, false, asset.UserOwnsAsset(view.RequestID, view.DeviceID),
                       secret);
          }
          if (cfg.MoreInfo.Show.HideButton) {
            HideButton(w, asset.ID, user, asset.HasTag(kHideTag), asset.UserOwnsAsset(view.RequestID, view.DeviceID),
                       secret);
          }
        });
      }
      if (cfg.MoreInfo.Show.Rating) rating(w, asset.ID, user, asset.ExifInfo.Rating, cfg.UseOfflineMode);
      originalImageTimeLocation(w, view, index);
      cameraData(w, asset.ExifInfo);
      originalAssetData(w, asset);
      people(w, asset.People, cfg.ShowAgeYearUnit, cfg.AgeSwitchToYearsAfter, asset.LocalDateTime);
      tags(w, asset.Tags);
      w.tag("div").cls({"more-info--button-group"}).children([&] {
        if (cfg.MoreInfo.Show.AssetLink) {
          w.tag("a")
              .cls({"more-info--image-link"})
              .trusted_url("href", ImmichAssetUrl(cfg.ImmichURL, cfg.ImmichExternalURL, asset.ID, cfg.ButtonOpenInApp,
                                                  cfg.Tavlo.DemoMode))
              .attr("target", "_blank")
              .text(T("immich_link_btn"));
          // The space keeps the link and the webhook button apart when both are shown inline.
          w.text(" ");
        }
        // The button appears only if a configured webhook listens for this event. The throttle
        // ignores further clicks for 2 seconds, and the answer replaces the button's label as
        // plain text.
        if (cfg.Webhooks.ContainsEvent(kWebhookTriggerEvent)) {
          w.tag("button")
              .cls({"more-info--webhook"})
              .attr("hx-post", "/webhooks")
              .attr("hx-trigger", "click throttle:2s")
              .attr("hx-headers", webhookHeaders(secret, kWebhookTriggerEvent))
              .attr("hx-swap", "textContent")
              .text(T("trigger_webhook_btn"));
        }
      });
    });
    if (cfg.MoreInfo.Show.QRCode) {
      // The code has its own open-in-app setting, apart from the link button's, so the two may
      // lead to different addresses for the same asset.
      const std::string link =
          ImmichAssetUrl(cfg.ImmichURL, cfg.ImmichExternalURL, asset.ID, cfg.QrCodeOpenInApp, cfg.Tavlo.DemoMode);
      w.tag("div").cls({"more-info--image--qr-code"}).children([&] {
        w.tag("img").trusted_url("src", CreateQrCode(link));
      });
    }
  });
}

}  // namespace

// The out-of-band swap makes htmx replace the element with this id wherever it stands in the page.
// The container is written even with no assets, which empties a panel filled earlier.
tavlo::Status RenderMoreInfo(html::Writer& w, const common::ViewData& view, std::string_view secret) {
  w.tag("div").id("more-info").attr("hx-swap-oob", "true").children([&] {
    for (size_t i = 0; i < view.Assets.size(); ++i) assetBlock(w, view, i, secret);
  });
  return w.status();
}

}  // namespace tavlo::partials
