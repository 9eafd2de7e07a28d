// Pages of the web root that open the WebSocket as they load (the self-test
// page). With "keep_only_conncet" set, each one that connects pushes the
// user's own page off, so another site must not be able to open them by
// navigating to them; the user opens them by typing the address, from the
// tray menu or from the help page.
#pragma once

#include <string>

#include "ukit/http_types.h"

namespace web {

// Whether the page (a file served as HTML) has script that opens a
// WebSocket. A page too large to be read whole counts as one.
bool opens_websocket(const std::string& file);

// The short page given instead of such a page to another site's request.
StringResponse open_directly_reply(const HttpRequest& req);

}  // namespace web
