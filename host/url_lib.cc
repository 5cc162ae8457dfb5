// Boost.URL compiled once for the whole program; the other units include only its headers.
#include <boost/url/src.hpp>
