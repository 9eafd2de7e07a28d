#include "ukit/foreign_documents.h"

#include <algorithm>
#include <string>

#include "ukit/http_util.h"

namespace web {
namespace {

constexpr const char* kOpenDirectlyPage =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Open this page directly</title></head>\n"
    "<body><p>The pages of the telephone service may connect to it as they open, so only you may open "
    "them: type its address into the browser's address bar, or open it from the tray icon's menu or from "
    "the help page. Another site cannot open it for you.</p></body></html>\n";

// What a browser makes of the answer when it shows it itself; the other
// destinations (image, script, style, audio, a fetch) run no document.
constexpr std::string_view kDocumentDestinations[] = {"document", "iframe", "frame", "embed", "object",
                                                      "fencedframe"};

// The media type alone, in lower case: "text/html; charset=utf-8" is
// "text/html".
std::string media_type(std::string_view content_type)
{
    std::string_view type = content_type.substr(0, content_type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    return lower_case(type);
}

}  // namespace

bool is_script_document(std::string_view content_type)
{
    const std::string type = media_type(content_type);
    return type == "text/html" || type == "text/xml" || type == "application/xml" || type.ends_with("+xml");
}

bool is_another_sites_document_request(const HttpRequest& req)
{
    const auto site = req.find(http::field::sec_fetch_site);
    if (site == req.end() || site->value() == "none" || site->value() == "same-origin")
        return false;
    const auto destination = req.find(http::field::sec_fetch_dest);
    // A browser that names another site names the destination too; without
    // one, the request is taken for the worst it can be.
    if (destination == req.end())
        return true;
    return std::find(std::begin(kDocumentDestinations), std::end(kDocumentDestinations), destination->value()) !=
           std::end(kDocumentDestinations);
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
