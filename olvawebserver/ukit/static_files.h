// Static files from the web root: GET and HEAD of files below it, index.html
// for a directory that has one, else a listing of the directory. A document
// (see foreign_documents.h) asked for by another site is served only when
// that site's origin passes.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ukit/http_types.h"

namespace web {

// root is the web root directory, without a final '/'. origin_passes is
// asked only for another site's request of a document; when it says no, a
// short page tells the user to open the address directly.
HttpResponse serve_static(const std::string& root, const HttpRequest& req,
                          const std::function<bool()>& origin_passes);

// The file as the reply (headers only for HEAD), or nothing with the reason
// in error when it cannot be opened.
std::optional<HttpResponse> file_response(const std::string& file, const char* content_type,
                                          const HttpRequest& req, std::string& error);

// The content type for a file name, by its extension.
const char* content_type_of(const std::string& path);

}  // namespace web
