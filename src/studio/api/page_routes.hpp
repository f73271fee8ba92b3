#pragma once
// The five routes that serve the page's texts.

#include <string>

#include "http/router.hpp"

namespace movra::studio {

struct PageTexts {
    std::string markup;
    std::string style;
    std::string script;
    std::string tester;
    std::string guide;
};

// The page built into the program.
PageTexts embedded_page();

// GET "/", "/studio.css", "/studio.js", "/tester.js" and "/api/guide".
void add_page_routes(http::Router& router, PageTexts texts);

}  // namespace movra::studio
