// Asio, Beast and URL compiled once for the whole program (their separate-compilation
// switches are set for every user of the studio library), so that no other file pays for them.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
