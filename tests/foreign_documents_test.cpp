// Which replies a browser shows as a document that may run script: the
// content types a page of the web root may be served as, and others a
// browser renders so, each written as servers send them.
#include "ukit/foreign_documents.h"

#include <gtest/gtest.h>

namespace olva_test {
namespace {

TEST(ForeignDocuments, ScriptDocumentsAreKnownByTheirMediaType)
{
    const struct {
        const char* content_type;
        bool document;
    } cases[] = {
        {"text/html; charset=utf-8", true},
        {"TEXT/HTML", true},
        {"text/html ;charset=utf-8", true},
        {"application/xhtml+xml", true},
        {"image/svg+xml", true},
        {"text/xml", true},
        {"application/xml; charset=utf-8", true},
        {"application/rss+xml", true},
        {"text/plain; charset=utf-8", false},
        {"text/javascript; charset=utf-8", false},
        {"text/css; charset=utf-8", false},
        {"application/json", false},
        {"image/png", false},
        {"audio/wav", false},
        {"application/octet-stream", false},
        {"text/htmlx", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web::is_script_document(c.content_type), c.document) << c.content_type;
}

}  // namespace
}  // namespace olva_test
