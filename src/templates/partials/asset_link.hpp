#pragma once
// Where the photo server's web application shows an asset, the QR code of
// such a link, and the request signature that the page's signed requests
// carry.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavlo::partials {

// The origins used instead of the configured addresses in demo mode and with
// "open in app".
inline constexpr std::string_view kDemoServerOrigin = "https://demo.immich.app";
inline constexpr std::string_view kAppLinkOrigin = "https://my.immich.app";

// <scheme>://<host>/photos/<id> of the first origin that applies: the demo
// server in demo mode, the app link service with open_in_app, the external
// address when set, else the server address. Only scheme and host (with port)
// of the origin are kept. An origin that does not parse gives "#" and the
// warning "Failed to parse base URL".
std::string ImmichAssetUrl(std::string_view server_url, std::string_view external_url, std::string_view asset_id,
                           bool open_in_app, bool demo_mode);

// A data URL of a 128 x 128 PNG holding the link as a QR code (low error
// correction); empty, with an error line, when the link is empty, does not
// parse or cannot be encoded.
std::string CreateQrCode(std::string_view link);

// The HMAC-SHA256 of the decimal text of the Unix time, keyed with the shared secret.
std::string WebhookSignature(std::string_view secret, int64_t unix_seconds);

}  // namespace tavlo::partials
