// The error of a service reply whose status is not a success: the service's own message when
// its JSON body has one, else the endpoint, the status and an excerpt of the body. Service
// text is escaped and capped here, since it reaches both the page and the log.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace app::velkora {

base::Error format_api_error(std::string_view ctx, long status, std::string_view body);

}  // namespace app::velkora
