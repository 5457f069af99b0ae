// The compiled parts of Boost.URL and Boost.JSON, built once as a library of
// their own (they are header-only otherwise, with no library to install on
// Linux or Windows). Every target that uses them links pelorin_boost_libs.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
