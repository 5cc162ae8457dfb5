// Asio compiled once for the whole program: every other unit sees only its declarations
// (BOOST_ASIO_SEPARATE_COMPILATION is set for hostcore and all that links it).
#include <boost/asio/impl/src.hpp>
