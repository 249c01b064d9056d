// HTTP status codes as the service client shows them: the standard reason phrases (the HTTP
// library gives none) and the "404 Not Found" form of log fields and error texts.
#pragma once

#include <string>
#include <string_view>

namespace app::velkora {

// The standard reason phrase, or "" for a code that has none.
std::string_view reason_phrase(long status);

// "404 Not Found"; "<unknown status code>" stands in for a missing phrase.
std::string status_text(long status);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace app::velkora
