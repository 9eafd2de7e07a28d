// Connection events from the server, the reply texts and the keeping of one
// client only. All on the web thread.
#include "ukit/olva_mgr.h"

#include <algorithm>
#include <chrono>

#include "base/logger.h"
#include "ukit/http_util.h"
#include "ukit/json_text.h"

namespace {

// The close reason of the farewell at shut-down.
constexpr const char* kGoingAway = "going away";
// A browser answers a close frame at once; one that does not is not waited
// for longer than this.
constexpr auto kFarewellTimeout = std::chrono::seconds(1);

// The connection events, as their exception log lines number them.
enum WebEvent { kEvClose = 1, kEvHttpRequest = 2, kEvHandshakeDone = 3, kEvFrame = 4 };

// A refused Host header is logged and remembered by this much of it.
constexpr std::size_t kMaxLoggedHost = 64;

// An exception while one event is handled is logged and ends that event.
template <class Work>
void guarded(WebEvent ev, Work&& work)
{
    // Any exception from work is logged with the event's number and swallowed, so it does not
    // leave the connection callback.
    try {
        work();
    } catch (...) {
        logger(1, "userver", "", " ev:%d except", ev);
    }
}

}  // namespace

bool COlvaMgr::origin_allowed(const web::HttpRequest& req)
{
    // judge checks the headers against the listed origins and, for a loopback origin, against
    // loopback_owners_.
    const web::OriginVerdict verdict = origins_.judge(req, loopback_owners_);
    if (verdict.outcome == web::OriginVerdict::allowed)
        return true;
    // The request is refused either way; only the first refusal of each origin text is logged.
    if (!origins_.first_refusal(verdict.origin))
        return false;
    if (verdict.outcome == web::OriginVerdict::foreign_origin)
        logger(1, "userver", "", " refused a page of origin (%s): not local and not in allowed_origins",
               verdict.origin.c_str());
    else if (verdict.outcome == web::OriginVerdict::foreign_page)
        logger(1, "userver", "", " refused a page of origin (%s): no program of this account listens on its port "
               "on every loopback address a browser may use for it (another account's, or none) and it is not "
               "in allowed_origins", verdict.origin.c_str());
    else
        logger(1, "userver", "", " refused a request of another site that names no origin: "
                                 "neither Origin nor a Referer with one");
    return false;
}

void COlvaMgr::on_refused_host(const std::string& address, std::string_view host)
{
    // Only the first 64 bytes are remembered and logged, so hosts that differ only beyond that
    // share one entry.
    const std::string_view logged = host.substr(0, kMaxLoggedHost);
    if (refused_hosts_.first_refusal(logged))
        logger(1, "userver", "", " refused request from %s for host (%.*s): not this machine's loopback "
               "(%zu hosts refused so far, each logged once)", address.c_str(), static_cast<int>(logged.size()),
               logged.data(), refused_hosts_.size());
}

const std::string& COlvaMgr::frame_ancestors() const
{
    return origins_.frame_ancestors();
}

bool COlvaMgr::on_ws_upgrade(const web::HttpRequest& req)
{
    return origin_allowed(req);
}

web::HttpResponse COlvaMgr::on_http_request(const web::HttpRequest& req)
{
    // The 500 reply stands when route_http_request throws: guarded swallows the exception, and res
    // is never assigned.
    web::HttpResponse res = web::text_reply(web::http::status::internal_server_error,
                                            "internal error\n", req.version(), false);
    guarded(kEvHttpRequest, [&] { res = route_http_request(req); });
    return res;
}

void COlvaMgr::on_ws_open(const std::shared_ptr<web::WsConnection>& c)
{
    guarded(kEvHandshakeDone, [&] {
        const std::string greeting = web::greeting_text(work_dir_);
        logger(-1, "userver", "", "new connect from %s --%s", c->address().c_str(), greeting.c_str());
        // The connection is listed before the leaving_ check, so one closed here is still erased
        // in on_ws_close and counted by note_if_all_left.
        ws_connections_.push_back(c);
        // A handshake that ends during the farewell gets the farewell.
        if (leaving_)
            return c->send_close(web::CloseCode::going_away, kGoingAway);
        // The greeting goes to the new connection first. Then, when keep-only is on, every older
        // connection is asked to close and the newest is kept.
        send_msg(*c, greeting);
        close_other_socket(*c);
    });
}

void COlvaMgr::on_ws_frame(const std::shared_ptr<web::WsConnection>& c, std::string_view payload)
{
    guarded(kEvFrame, [&] { handle_recv_event(*c, payload); });
}

void COlvaMgr::on_ws_close(const std::shared_ptr<web::WsConnection>& c)
{
    guarded(kEvClose, [&] {
        logger(-1, "userver", "", "disconnect connect from %s --%s", c->address().c_str(),
               web::kFarewellText);
        // Erases by shared_ptr identity; a connection not in the list changes nothing. During the
        // farewell, the last one to leave ends bid_farewell's wait.
        std::erase(ws_connections_, c);
        note_if_all_left();
    });
}

void COlvaMgr::bid_farewell()
{
    {
        std::lock_guard lock(farewell_mutex_);
        // all_left_ is reset before the post, so a value left true by an earlier farewell cannot
        // end the wait at once.
        all_left_ = false;
    }
    // The closing runs on the web thread, which owns ws_connections_ and leaving_. This caller
    // only waits on farewell_mutex_ and farewell_done_.
    post_to_web([this] {
        leaving_ = true;
        logger(-1, "userver", "", " closing %zu websocket connections: going away", ws_connections_.size());
        for (const auto& c : ws_connections_)
            c->send_close(web::CloseCode::going_away, kGoingAway);
        server_->close();
        // With no connection open, this sets all_left_ at once, and the wait ends without its
        // timeout.
        note_if_all_left();
    });
    std::unique_lock lock(farewell_mutex_);
    // Waits at most one second for all_left_; on timeout the clients still open are logged as
    // dropped.
    if (!farewell_done_.wait_for(lock, kFarewellTimeout, [this] { return all_left_; }))
        logger(2, "userver", "", " websocket clients did not answer the close in time: dropped");
}

void COlvaMgr::note_if_all_left()
{
    // all_left_ is set only during the farewell, and only once the list is empty.
    if (!leaving_ || !ws_connections_.empty())
        return;
    {
        std::lock_guard lock(farewell_mutex_);
        all_left_ = true;
    }
    // Notifies after the lock is released; the waiter's predicate rereads all_left_ under the
    // lock.
    farewell_done_.notify_all();
}

void COlvaMgr::close_other_socket(const web::WsConnection& keep)
{
    // A value of 0 keeps every connection open.
    if (keep_only_conncet == 0)
        return;
    logger(-1, "userver", "", " close socket");
    for (const auto& c : ws_connections_) {
        if (c.get() == &keep) {
            logger(-1, "userver", "", " not close addr:%s connect", c->address().c_str());
        } else {
            logger(-1, "userver", "", " close addr:%s to connect", c->address().c_str());
            // Only a close frame is sent here, and the list is not changed while it is iterated;
            // each connection leaves the list when its close event reaches on_ws_close.
            c->send_close(web::CloseCode::normal, web::kFarewellText);
        }
    }
}

void COlvaMgr::broadcast(const std::string& text)
{
    // Every listed connection gets the text, including one that was sent a close but has not yet
    // closed.
    for (const auto& c : ws_connections_)
        c->send_text(text);
}

void COlvaMgr::send_msg(web::WsConnection& c, const std::string& text)
{
    c.send_text(text);
}

void COlvaMgr::send_notiy_msg(web::WsConnection& c, const char* name, int handle, int result)
{
    const std::string text = web::notify_text(name, handle, result);
    // Every notify text is logged as "send error msg", whatever its result.
    logger(-1, "userver", "", "send error msg:%s", text.c_str());
    c.send_text(text);
}

void COlvaMgr::send_answer_msg(web::WsConnection& c, const char* name, int handle,
                               const std::string& value)
{
    c.send_text(web::answer_text(name, handle, value));
}

void COlvaMgr::send_upload_result(web::WsConnection& c, const std::string& result_json)
{
    c.send_text(web::upload_result_text(result_json));
}
