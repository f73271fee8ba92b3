/*
 * Serves the page's five texts: `embedded_page` copies the built-in texts into strings, and
 * `add_page_routes` registers one GET route per text.
 */
#include "studio/api/page_routes.hpp"

#include <memory>

#include "page/assets.hpp"

namespace movra::studio {

PageTexts embedded_page() {
    return PageTexts{
        std::string(page::index_html()), std::string(page::studio_css()), std::string(page::studio_js()),
        std::string(page::tester_js()),  std::string(page::guide()),
    };
}

void add_page_routes(http::Router& router, PageTexts texts) {
    auto shared = std::make_shared<const PageTexts>(std::move(texts));
    // The lambda borrows `router` only during this call; each route keeps its own hold on the
    // shared, unchangeable texts and a member pointer, so the texts live as long as any route.
    auto serve = [&](const char* path, const char* content_type, std::string PageTexts::*text) {
        router.add("GET", path, http::plain_route([shared, content_type, text] {
                       return http::Answer(http::page_text(content_type, (*shared).*text));
                   }));
    };
    serve("/", "text/html; charset=utf-8", &PageTexts::markup);
    serve("/studio.css", "text/css; charset=utf-8", &PageTexts::style);
    serve("/studio.js", "text/javascript; charset=utf-8", &PageTexts::script);
    serve("/tester.js", "text/javascript; charset=utf-8", &PageTexts::tester);
    serve("/api/guide", "text/markdown; charset=utf-8", &PageTexts::guide);
}

}  // namespace movra::studio
