/*
 * Serves the studio's own web page and its assets: a built-in fallback set of texts, and GET
 * routes that answer each text with its content type. All routes read one shared, unchangeable
 * copy of the texts, so the texts live as long as the routes do.
 */
#include "studio/http_page.hpp"

#include <memory>

namespace movra::studio::http {

// The markup links studio.css, tester.js and studio.js, but the two scripts are empty here, so
// their routes answer with empty bodies.
PageTexts placeholder_page() {
    return PageTexts{
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Movra Studio</title>\n<link rel=\"stylesheet\" href=\"/studio.css\">\n</head>\n"
        "<body>\n<h1>Movra Studio</h1>\n<p>The service is running. Its API is under /api/.</p>\n"
        "<script src=\"/tester.js\"></script>\n<script src=\"/studio.js\"></script>\n</body>\n</html>\n",
        "body { font-family: sans-serif; margin: 2rem; }\n",
        "",
        "",
        "# Movra Studio\n",
    };
}

void add_page_routes(Router& router, PageTexts texts) {
    // The routes outlive this call, so each closure holds this shared pointer rather than a
    // reference to the by-value parameter.
    auto shared = std::make_shared<const PageTexts>(std::move(texts));
    // Capturing router by reference is enough because serve runs only during this call. The
    // content type is a string literal, so copying the pointer keeps it valid.
    auto serve = [&](const char* path, const char* content_type, std::string PageTexts::*text) {
        router.add("GET", path, plain_route([shared, content_type, text] {
                       // The member pointer picks the text to serve: for "/studio.css",
                       // &PageTexts::style selects the CSS.
                       return Answer(page_text(content_type, (*shared).*text));
                   }));
    };
    serve("/", "text/html; charset=utf-8", &PageTexts::markup);
    serve("/studio.css", "text/css; charset=utf-8", &PageTexts::style);
    serve("/studio.js", "text/javascript; charset=utf-8", &PageTexts::script);
    serve("/tester.js", "text/javascript; charset=utf-8", &PageTexts::tester);
    serve("/api/guide", "text/markdown; charset=utf-8", &PageTexts::guide);
}

}  // namespace movra::studio::http
