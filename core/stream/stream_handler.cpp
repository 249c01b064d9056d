// Request-to-reply logic of the stream server: guard (Host, method), route, serve, reply.
// Talks to the engine only through StreamSource/FileStream; never touches a socket.
#include "core/stream/stream_handler.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/log.hpp"
#include "core/stream/byte_range.hpp"
#include "core/stream/media_type.hpp"

namespace core {
namespace {

// Log target of the error that stream_handler logs.
constexpr std::string_view kTarget = "zu_core::torrent";

// Plain decimal digits only (no sign, no blanks) that fit in 64 bits.
std::optional<std::uint64_t> read_segment(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars refuses a leading '+', '-' or blank, and reports overflow as an error, so "-1" and
  // "18446744073709551616" both fail; the end check refuses trailing bytes as in "12a".
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Beast 1.74 has its own string_view type.
std::string_view std_view(boost::beast::string_view s) { return {s.data(), s.size()}; }
boost::beast::string_view beast_view(std::string_view s) { return {s.data(), s.size()}; }

// The only Host a browser cannot be talked into sending through DNS rebinding.
bool host_is(const StreamRequest& request, std::string_view expected_host) {
  // Exactly one Host header is required, so a request with two is refused even if one of them
  // matches.
  return request.count(http::field::host) == 1 && std_view(request[http::field::host]) == expected_host;
}

template <class Response>
void set_connection(Response& response, unsigned version, bool keep_alive) {
  // Copies the request's HTTP version and keep-alive choice onto the reply, so the connection is
  // kept or closed as the client asked.
  response.version(version);
  response.keep_alive(keep_alive);
}

}  // namespace

std::variant<StreamTarget, http::status> route_target(std::string_view target) {
  // The query string is dropped before routing, so "/stream/1/2?t=5" routes like "/stream/1/2".
  target = target.substr(0, target.find('?'));
  constexpr std::string_view kPrefix = "/stream/";
  if (!target.starts_with(kPrefix)) return http::status::not_found;
  const std::string_view rest = target.substr(kPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return http::status::not_found;
  const std::string_view id_text = rest.substr(0, slash);
  const std::string_view idx_text = rest.substr(slash + 1);
  // Shape errors are 404 and unreadable numbers are 400: "/stream/1/2/3" and "/stream//2" are not
  // found, while "/stream/a/2" is a bad request.
  if (id_text.empty() || idx_text.empty() || idx_text.find('/') != std::string_view::npos) {
    return http::status::not_found;
  }
  const auto id = read_segment(id_text);
  const auto file_idx = read_segment(idx_text);
  if (!id || !file_idx) return http::status::bad_request;
  return StreamTarget{*id, *file_idx};
}

base::Result<StreamReply> serve_range(StreamSource& source, std::uint64_t id, std::uint64_t file_idx,
                                      std::optional<std::string_view> range) {
  // describe comes first, so an unknown id or file fails without opening a stream; its error is
  // passed on with no added context.
  auto info = source.describe(id, file_idx);
  if (!info) return std::move(info).error();
  auto opened = source.open(id, file_idx);
  if (!opened) return std::move(opened).error().context(fmt::format("stream({}) failed", file_idx));
  std::shared_ptr<FileStream> stream = std::move(*opened);

  StreamReply reply;
  auto& header = reply.header;
  header.set(http::field::accept_ranges, "bytes");
  const std::string_view media_type = media_type_for(info->path);
  // This branch must come before parse_range: for size 0 it would give (0, 0), and count would
  // compute to 1 for a file with no bytes.
  if (info->size == 0) {
    // An empty file is answered whole whatever the Range header says.
    stream->close();
    header.result(http::status::ok);
    header.set(http::field::content_length, "0");
    header.set(http::field::content_type, beast_view(media_type));
    return reply;
  }

  const ByteRange r = parse_range(range, info->size);
  // Only a nonzero start seeks. On failure the stream is closed before the error is returned,
  // because the reply does not hold it yet.
  if (r.start > 0) {
    if (auto sought = stream->seek(r.start); !sought) {
      stream->close();
      return std::move(sought).error().context("seek failed");
    }
  }
  // end is inclusive, so "bytes=0-99" of a 1000-byte file gives a count of 100 and a Content-Range
  // of "bytes 0-99/1000".
  reply.count = r.end - r.start + 1;
  reply.stream = std::move(stream);
  header.result(r.partial ? http::status::partial_content : http::status::ok);
  header.set(http::field::content_length, std::to_string(reply.count));
  header.set(http::field::content_type, beast_view(media_type));
  if (r.partial) {
    header.set(http::field::content_range, fmt::format("bytes {}-{}/{}", r.start, r.end, info->size));
  }
  return reply;
}

Reply stream_handler(StreamSource& source, std::uint64_t id, std::uint64_t file_idx,
                     const StreamRequest& request) {
  std::optional<std::string_view> range;
  // With several Range headers, only the first one that find returns is used.
  if (auto it = request.find(http::field::range); it != request.end()) range = std_view(it->value());
  auto served = serve_range(source, id, file_idx, range);
  if (served) return std::move(*served);
  const base::Error& e = served.error();
  // The log gets e.alternate() together with the id and file index, while the reply body carries
  // only e.message().
  base::log::error(kTarget, "stream error",
                   {base::log::plain("error", e.alternate()), base::log::plain("id", id),
                    base::log::plain("file_idx", file_idx)});
  return plain_reply(http::status::internal_server_error, e.message(), request.version(),
                     request.keep_alive());
}

Reply handle_request(const StreamRequest& request, StreamSource& source, std::string_view expected_host) {
  const unsigned version = request.version();
  const bool keep_alive = request.keep_alive();
  // Host is checked before routing, so a wrong Host gets 403 even for a path that does not exist.
  if (!host_is(request, expected_host)) {
    return plain_reply(http::status::forbidden, "unexpected Host", version, keep_alive);
  }
  const auto route = route_target(std_view(request.target()));
  if (const auto* refused = std::get_if<http::status>(&route)) {
    // Route failures reply with the status's standard reason phrase as the body.
    return plain_reply(*refused, std::string(http::obsolete_reason(*refused)), version, keep_alive);
  }
  // The method is checked after routing: a POST to an unknown path gets 404, and to a valid one
  // 405 with Allow: GET.
  if (request.method() != http::verb::get) {
    auto reply = plain_reply(http::status::method_not_allowed, "Method Not Allowed", version, keep_alive);
    reply.set(http::field::allow, "GET");
    return reply;
  }
  const auto target = std::get<StreamTarget>(route);
  Reply reply = stream_handler(source, target.id, target.file_idx, request);
  // Only streamed replies need this here, since plain replies already took the version and
  // keep-alive from plain_reply.
  if (auto* streamed = std::get_if<StreamReply>(&reply)) set_connection(streamed->header, version, keep_alive);
  return reply;
}

SmallReply plain_reply(http::status status, std::string body, unsigned version, bool keep_alive) {
  SmallReply reply{status, version};
  reply.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.body() = std::move(body);
  // prepare_payload sets Content-Length from the body, so it must follow the body assignment.
  reply.prepare_payload();
  set_connection(reply, version, keep_alive);
  return reply;
}

}  // namespace core
