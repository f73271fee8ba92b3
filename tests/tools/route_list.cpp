// Prints the service's route table as JSON, for the page's Node tests: the stand-in service and
// the origin test take their routes from it.

#include <iostream>

#include "json/write.hpp"
#include "studio/api/routes.hpp"

int main() {
    std::cout << movra::json::to_text(movra::studio::route_list_json()) << '\n';
    return std::cout.flush() ? 0 : 1;
}
