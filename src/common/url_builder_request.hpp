#pragma once
// What the URL builder's form posts: every display setting the builder offers,
// each unset until the form sends a value for it. One table names each field's
// form key and the key the slideshow reads from its URL; binding the form and
// writing the query both walk it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/error.hpp"
#include "utils/values.hpp"

namespace tavlo::common {

struct URLBuilderRequest {
  using Unsigned = std::optional<uint64_t>;
  using Signed = std::optional<int64_t>;
  using Bool = std::optional<bool>;
  using Text = std::optional<std::string>;
  using List = std::vector<std::string>;

  Unsigned Duration;
  Bool OptimizeImages;
  Unsigned BurnInInterval;
  Unsigned BurnInDuration;
  Unsigned BurnInOpacity;
  List People;
  Bool RequireAllPeople;
  List ExcludedPeople;
  List Albums;
  Text AlbumOrder;
  List ExcludedAlbums;
  List Tags;
  List ExcludedTags;
  Signed Rating;
  Bool ShowMemories;
  Unsigned PastMemoryDays;
  Bool ShowArchived;
  Bool ShowVideos;
  Bool LivePhotos;
  Unsigned LivePhotoLoopDelay;
  Bool ShowAnimatedGifs;
  Bool ShowTime;
  Text TimeFormat;
  Bool ShowAmPm;
  Bool ShowDate;
  Text DateFormat;
  Text ClockSource;
  Text Weather;
  Unsigned WeatherRotationInterval;
  Bool WeatherShowForecast;
  Bool WeatherShowHumidity;
  Bool WeatherShowWind;
  Bool WeatherShowWindDirection;
  Bool WeatherShowVisibility;
  Bool WeatherShowTemperatureRange;
  Bool WeatherRoundTemperature;
  Bool ShowClearCacheButton;
  Bool ShowProgressBar;
  Text ProgressBarPosition;
  Bool HideCursor;
  Unsigned FontSize;
  Text Theme;
  Text Layout;
  Text Transition;
  Text ImageFit;
  Text ImageEffect;
  Unsigned ImageEffectAmount;
  Bool UseOriginalImage;
  Bool ShowImageRating;
  Bool ShowOwner;
  Bool ShowAlbumName;
  Bool ShowPersonName;
  Bool ShowPersonAge;
  Bool ShowImageTime;
  Text ImageTimeFormat;
  Bool ShowImageDate;
  Text ImageDateFormat;
  Bool ShowImageDescription;
  Bool ShowImageCamera;
  Bool ShowImageEXIF;
  Bool ShowImageLocation;
  Bool ImageLocationHideCity;
  Bool ImageLocationHideState;
  Bool ImageLocationHideCountry;
  Bool ShowImageQR;
  Bool ShowImageID;
  Bool MoreInfoDisplay;
  List MoreInfoLikeButtonAction;
  List MoreInfoHideButtonAction;
  Bool MoreInfoShowAssetLink;
  Bool MoreInfoShowQRCode;
  Bool MoreInfoRating;
  Bool MoreInfoShowLikeButton;
  Bool MoreInfoShowHideButton;

  // Binds the form's values by form key: unsigned fields take a decimal number
  // without sign, Rating one that may be negative, booleans the words the
  // configuration reads (true/false, 1/0, t/f in any case), texts anything,
  // lists every value in order. Unknown keys are ignored; a value that does
  // not fit its field fails with "parsing form".
  static Result<URLBuilderRequest> FromForm(const utils::Values& form);

  // The set fields as URL query values by URL key: a single field once, a
  // list once per element; unset fields and empty lists give nothing.
  utils::Values QueryValues() const;
};

// One field of the record: its member, the key the form posts it under and
// the key the slideshow's URL reads.
struct URLBuilderField {
  using Member = std::variant<URLBuilderRequest::Unsigned URLBuilderRequest::*, URLBuilderRequest::Signed URLBuilderRequest::*,
                              URLBuilderRequest::Bool URLBuilderRequest::*, URLBuilderRequest::Text URLBuilderRequest::*,
                              URLBuilderRequest::List URLBuilderRequest::*>;
  std::string_view FormKey;
  std::string_view URLKey;
  Member Field;
};

// Every field in the record's order.
const std::vector<URLBuilderField>& URLBuilderFields();

}  // namespace tavlo::common
