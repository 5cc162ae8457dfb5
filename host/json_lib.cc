// Boost.JSON compiled once for the whole program; the other units include only its headers.
#include <boost/json/src.hpp>
