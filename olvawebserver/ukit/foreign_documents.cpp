#include "ukit/connecting_pages.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace web {
namespace {

// Far beyond any page of ours; a larger one is not read to tell.
constexpr std::size_t kMaxScannedPage = 4 * 1024 * 1024;

constexpr const char* kOpenDirectlyPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Open this page directly</title></head>\n"
    "<body><p>This page of the telephone service connects to it as it opens, so only you may open it: "
    "type its address into the browser's address bar, or open it from the tray icon's menu or from "
    "the help page. Another site cannot open it for you.</p></body></html>\n";

}  // namespace

bool opens_websocket(const std::string& file)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxScannedPage)
        return true;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return true;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text.find("new WebSocket") != std::string::npos;
}

StringResponse open_directly_reply(const HttpRequest& req)
{
    StringResponse res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
        res.content_length(std::char_traits<char>::length(kOpenDirectlyPage));
    } else {
        res.body() = kOpenDirectlyPage;
        res.prepare_payload();
    }
    return res;
}

}  // namespace web
