// libcurl's functions, looked up in the library, which is loaded the first
// time one is asked for (curl_on_demand.cpp).
#pragma once

namespace foundation {

// The function `name` of libcurl; the process stops, saying why, when the
// library or the function is not there.
void* curlSymbol(const char* name);

}  // namespace foundation
