// Documents of the web root asked for by another site. A page there may
// open the WebSocket as it loads (the self-test page, or a page of the
// user's own whose script file does), and with "keep_only_conncet" set each
// one that connects pushes the user's own page off: another site that could
// send the browser to it, or load it into a frame, a popup reloaded now and
// then, would keep the user's page off. What a page holds does not tell
// (its script may come from a file, under any name), so the request
// decides: the browser says in Sec-Fetch-Dest what the answer becomes and in
// Sec-Fetch-Site who asks, and a page cannot change either. The user opens
// such pages by typing the address, from the tray menu or from the help
// page.
#pragma once

#include <string_view>

#include "ukit/http_types.h"

namespace web {

// Whether a browser shows a reply of this content type as a document that
// may run script: HTML, XHTML, SVG, and XML, which can hold either.
bool is_script_document(std::string_view content_type);

// Whether the request asks for a document to show (a navigation, a frame,
// an embed or an object) and comes from another site: Sec-Fetch-Site
// neither "none" (the user's own navigation) nor "same-origin". A request
// without Sec-Fetch-Site comes from a program and is no such request.
bool is_another_sites_document_request(const HttpRequest& req);

// The short page given instead of such a document.
StringResponse open_directly_reply(const HttpRequest& req);

}  // namespace web
