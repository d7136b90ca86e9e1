/*
 * Prepares the data each request works with and writes the answers that handlers share. A request
 * first has its page version compared, then gets its own copy of the stored configuration with the
 * query and form values laid over it. BeginRequest reduces the outcome to data or nothing, and
 * nothing means that the response is already written, so the handler must not answer again.
 * Components and error fragments both go out through Render, while binding failures are answered
 * as plain text.
 */
#include "routes/request_data.hpp"

#include <string>
#include <utility>

#include "server/middleware.hpp"
#include "templates/partials/frames.hpp"
#include "utils/files.hpp"
#include "utils/text.hpp"

namespace tavlo::routes {
namespace {

constexpr std::string_view kBindFailure = "Failed to process request";

// A text shorter than the prefix is no error: substr cuts the length to what is there and the
// comparison is false.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The request as the configuration's binder reads it: the body kind follows the
// content type, as the form binder of a web framework decides it.
Result<config::RequestInput> bindingInput(const server::Request& req) {
  config::RequestInput in;
  in.method = req.method;
  in.query = req.query;
  in.form = req.form;
  std::string type = utils::ToLower(utils::TrimSpace(req.Header("Content-Type")));
  // A parsed form or an uploaded file counts as a body even when the raw body is empty. This is
  // tested before the content type, so a JSON request without a body becomes None and does not
  // fail in the parser.
  bool has_body = !req.body.empty() || !req.form.Empty() || !req.files.empty();
  if (!has_body) {
    in.body = config::RequestInput::Body::None;
  } else if (startsWith(type, "application/json")) {
    // The prefix test lets parameters follow the type, as in "application/json; charset=utf-8".
    in.body = config::RequestInput::Body::JSON;
    try {
      in.json = nlohmann::json::parse(req.body);
    } catch (const nlohmann::json::exception& e) {
      // The client does not see this 400: InitializeRequestData uses only the message, for its
      // log, and answers 500.
      return Fail(std::string("reading JSON body: ") + e.what(), 400);
    }
  } else if (startsWith(type, "application/x-www-form-urlencoded") || startsWith(type, "multipart/form-data")) {
    in.body = config::RequestInput::Body::Form;
  } else {
    in.body = config::RequestInput::Body::Other;
  }
  return in;
}

void logLine(const common::RouteRequestData& rd, const server::Request& req, bool with_device,
             std::vector<log::KV> tail) {
  std::vector<log::KV> kv;
  // The three extra places are for method, deviceID and path.
  kv.reserve(tail.size() + 3);
  kv.emplace_back("method", req.method);
  if (with_device) kv.emplace_back("deviceID", rd.DeviceID);
  // The page URL may carry the access password (?password=): never log it.
  kv.emplace_back("path", server::RedactedUrl(req));
  for (auto& p : tail) kv.push_back(std::move(p));
  log::Write(log::Level::Debug, rd.RequestID, kv);
}

}  // namespace

void ReloadReply(server::Response& res) {
  res.SetHeader("HX-Refresh", "true");
  res.NoContent(204);
}

void HTTPError(server::Response& res, int status, std::string_view message) { res.Text(status, std::string(message)); }

void HTTPError(server::Response& res, const Error& err) {
  // A status outside 400 to 599 is replaced by 500, so an error that carries 0 or 200 is not sent
  // as a success.
  HTTPError(res, err.status >= 400 && err.status < 600 ? err.status : 500, err.message);
}

Result<std::optional<common::RouteRequestData>> InitializeRequestData(server::Request& req, server::Response& res,
                                                                      const config::ConfigStore& store) {
  std::string page_version = req.Header("tavlo-version");
  common::RouteRequestData rd;
  rd.DeviceID = req.Header("tavlo-device-id");
  rd.RequestID = server::RequestBadge(res);
  rd.ClientName = req.query.Get("client");
  // The query's client name wins; the form is read only when the query gives none.
  if (rd.ClientName.empty()) rd.ClientName = req.form.Get("client");

  // A page of another version reloads before anything is bound or asked of the
  // photo server; an absent header (a plain image load) never does.
  if (!page_version.empty() && page_version != kTavloVersion) {
    ReloadReply(res);
    return std::optional<common::RouteRequestData>();
  }

  // The overrides below are bound into this request's configuration, not into the store, so they
  // do not reach other requests.
  rd.RequestConfig = store.Copy();

  // The cause goes to the log only; the client gets the fixed text.
  auto bindFailed = [&](const Error& e) -> Result<std::optional<common::RouteRequestData>> {
    log::Error("initialise request data", {{"error", e.message}, {"path", req.path}});
    return Fail(std::string(kBindFailure), 500);
  };
  // A form that could not be read stops here, before its values could be merged as if they were
  // complete.
  if (!req.form_error.empty()) return bindFailed(Error(req.form_error));
  auto input = bindingInput(req);
  if (!input) return bindFailed(input.error());
  utils::Values merged = utils::MergeQueries(req.query, req.form);
  if (auto st = rd.RequestConfig.ConfigWithOverrides(merged, *input); !st) return bindFailed(st.error());
  return std::optional<common::RouteRequestData>(std::move(rd));
}

std::optional<common::RouteRequestData> BeginRequest(server::Request& req, server::Response& res,
                                                     const config::ConfigStore& store) {
  auto rd = InitializeRequestData(req, res, store);
  // Two levels are tested: a failed result still needs its answer, while a successful but empty
  // one was answered with the reload reply.
  if (!rd) {
    HTTPError(res, rd.error());
    return std::nullopt;
  }
  if (!*rd) log::Info("Refreshing clients");
  return std::move(*rd);
}

void HandlerDebugLine(const common::RouteRequestData& rd, const server::Request& req, bool with_device) {
  // The configuration's debug text is a whole JSON document: only make it when it is written.
  if (!log::Enabled(log::Level::Debug)) return;
  logLine(rd, req, with_device, {{"requestConfig", rd.RequestConfig.String()}});
}

void HandlerDebugLine(const common::RouteRequestData& rd, const server::Request& req, std::vector<log::KV> pairs) {
  if (!log::Enabled(log::Level::Debug)) return;
  logLine(rd, req, false, std::move(pairs));
}

Status Render(server::Response& res, int status, const Component& component) {
  html::Writer w;
  Status st = component(w);
  // The writer's own state is asked only when the component reported success, so a component's
  // error is kept and not replaced by a later one. It is read before take() empties the writer.
  if (st && !w.ok()) st = w.status();
  res.Html(status, w.take());
  if (!st) log::Warn("rendering view", {{"err", st.error().message}});
  return st;
}

Status RenderError(server::Response& res, const Error& err, std::string_view context, int64_t duration) {
  log::Error(context, {{"err", err.message}});
  partials::ErrorData data;
  data.Title = "Error " + std::string(context);
  data.Message = err.message;
  data.Retry = duration > 5;
  // By default htmx does not swap in answers with an error status, so the fragment goes out with
  // 200 to appear on the page.
  return Render(res, 200, [&](html::Writer& w) { return partials::Error(w, data); });
}

std::string loadCustomCSS() {
  auto css = utils::LoadCustomCSS();
  if (css) return std::move(*css);
  log::Error("loading custom css", {{"err", css.error().message}});
  return {};
}

bool isSleepMode(const config::Config& cfg) { return isSleepMode(cfg, utils::Now()); }

bool isSleepMode(const config::Config& cfg, const utils::ZonedTime& now) {
  if (cfg.SleepStart.empty() || cfg.SleepEnd.empty()) return false;
  // A window that cannot be read gives a failed result, which counts as awake.
  auto sleeping = utils::IsSleepTime(cfg.SleepStart, cfg.SleepEnd, now);
  return sleeping && *sleeping;
}

}  // namespace tavlo::routes
