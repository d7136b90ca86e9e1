#include "routes/sse.hpp"

#include <chrono>

#include "i18n/i18n.hpp"
#include "routes/request_data.hpp"
#include "templates/partials/clock.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace tavlo::routes {
namespace {

using namespace std::chrono_literals;

// How often a stream renders its HTML to see whether it changed.
constexpr auto kSendEvery = 1s;
// A comment now and then keeps proxies and the browser from taking a quiet
// stream (a clock without seconds sends one event a minute) for a dead one.
constexpr auto kKeepAliveEvery = 20s;
// A client that has not taken an event within this is gone.
constexpr auto kWriteDeadline = 10s;

// One open stream. Its steps run one at a time, on the server's event loop.
class Stream : public server::Feed {
 public:
  Stream(std::string stream, config::Config cfg, std::shared_ptr<MaintenanceHolder> holder, utils::Context ctx,
         std::string default_message, std::string badge, std::string ip)
      : stream_(std::move(stream)),
        cfg_(std::move(cfg)),
        holder_(std::move(holder)),
        ctx_(std::move(ctx)),
        default_message_(std::move(default_message)),
        badge_(std::move(badge)),
        ip_(std::move(ip)),
        last_keep_alive_(std::chrono::steady_clock::now()) {}

  std::optional<std::string> Next() override {
    if (ctx_.Done()) return std::nullopt;
    // A failure ends the stream without a word: the page's event source
    // opens it again by itself.
    auto html = render();
    if (!html) return std::nullopt;
    std::string out;
    if (*html != last_) {
      last_ = *html;
      writeSSEvent(out, stream_, *html);
    }
    auto now = std::chrono::steady_clock::now();
    if (now - last_keep_alive_ >= kKeepAliveEvery) {
      out += ": keepalive\n\n";
      last_keep_alive_ = now;
    }
    return out;
  }

  void Ended(End why) override {
    if (why == End::ClientGone) log::Debug(badge_ + " SSE client disconnected", {{"ip", ip_}, {"stream", stream_}});
  }

  std::chrono::milliseconds Interval() const override { return kSendEvery; }
  std::chrono::milliseconds WriteDeadline() const override { return kWriteDeadline; }

 private:
  // The HTML the stream shows now, or why the stream ends: a render that
  // failed, no maintenance file configured, or a state that a reload stopped.
  Result<std::string> render() {
    if (stream_ == "clock") {
      html::Writer w;
      if (auto st = partials::Clock(w, cfg_); !st) return Wrap("rendering clock", st.error());
      return w.take();
    }
    // The state the stream began with: once a reload has stopped it, the
    // stream ends and the page's event source opens it again on the new one.
    if (!state_) state_ = holder_->Get();
    if (!state_) return Fail("maintenance mode not enabled");
    if (state_->IsStopped()) return Fail("sse: restart stream");
    return maintenanceHTML(*state_, default_message_);
  }

  std::string stream_;
  config::Config cfg_;
  std::shared_ptr<MaintenanceHolder> holder_;
  std::shared_ptr<MaintenanceState> state_;
  utils::Context ctx_;
  std::string default_message_;
  std::string badge_;
  std::string ip_;
  std::string last_;
  std::chrono::steady_clock::time_point last_keep_alive_;
};

}  // namespace

void writeSSEvent(std::string& out, std::string_view stream, std::string_view html) {
  out += "event: ";
  out += stream;
  out += '\n';
  for (;;) {
    size_t lf = html.find('\n');
    std::string_view piece = html.substr(0, lf);
    if (lf != std::string_view::npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out += "data: ";
    out += piece;
    out += '\n';
    if (lf == std::string_view::npos) break;
    html.remove_prefix(lf + 1);
  }
  out += '\n';
}

server::Handler SSE(const config::ConfigStore& store, std::shared_ptr<MaintenanceHolder> holder,
                    const common::Common& common) {
  return [&store, holder = std::move(holder), &common](server::Request& req, server::Response& res) {
    std::string stream = req.query.Get("stream");
    if (stream != "maintenance" && stream != "clock") {
      log::Debug("unknown SSE stream", {{"stream", stream}});
      res.NoContent(400);
      return;
    }
    auto rd = BeginRequest(req, res, store);
    if (!rd) return;
    HandlerDebugLine(*rd, req);
    log::Debug(rd->RequestID + " SSE client connected", {{"ip", req.client_ip}, {"stream", stream}});
    res.SetHeader("Cache-Control", "no-cache");
    res.SetHeader("X-Accel-Buffering", "no");
    res.Push("text/event-stream", std::make_shared<Stream>(stream, std::move(rd->RequestConfig), holder,
                                                           common.Context(), i18n::T()("maintenance_message"),
                                                           rd->RequestID, req.client_ip));
  };
}

}  // namespace tavlo::routes
