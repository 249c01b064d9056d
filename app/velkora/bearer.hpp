// Authenticated JSON requests: a GET with query pairs or a POST with a JSON body, sent with
// the stored bearer token (obtained first when there is none), renewed once after a 401,
// adopting a rotated token, parsed as JSON. The endpoints that use them own their paths.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "app/velkora/client.hpp"
#include "app/velkora/token_store.hpp"
#include "base/error.hpp"

namespace app::velkora {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "k=v&k2=v2" without escaping (the log form).
std::string query_log_form(const QueryPairs& pairs);
// "k=v&k2=v2" form-encoded (the wire form).
std::string query_wire_form(const QueryPairs& pairs);

boost::asio::awaitable<base::Result<nlohmann::json>> get_bearer_json(const Client& client, std::string api_key,
                                                                      TokenStore& store, std::string path,
                                                                      QueryPairs query);

boost::asio::awaitable<base::Result<nlohmann::json>> post_bearer_json(const Client& client, std::string api_key,
                                                                       TokenStore& store, std::string path,
                                                                       nlohmann::json body);

}  // namespace app::velkora
