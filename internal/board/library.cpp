// Boost.JSON, compiled here once for the process (the library is used
// header-only: Debian ships no compiled copy of it for Boost 1.81).
#include <boost/json/src.hpp>
