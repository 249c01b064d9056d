// The log targets of this program, in one place: our modules' targets and the names under which
// the records of the libraries we use enter the pipeline (GLib, the HTTP client, the engine...).
// The directives that quiet those layers at "debug" and "trace" are built from these lists.
#pragma once

#include <array>
#include <string_view>

namespace app::logging::targets {

// Our own modules.
inline constexpr std::string_view kApp = "velkora_player_lib";
inline constexpr std::string_view kCommands = "velkora_player_lib::commands";
inline constexpr std::string_view kService = "api";
inline constexpr std::string_view kMpvOutput = "mpv";

// Library layers. A layer's sub-parts go below it with "::" (for example "gtk::GLib-GIO" for
// the GLib log domain "GLib-GIO"), so that a directive entry for the layer covers them.
inline constexpr std::string_view kHttp = "http";                       // HTTP protocol layer (server side)
inline constexpr std::string_view kHttp2 = "http2";                     // its HTTP/2 part
inline constexpr std::string_view kTls = "tls";                         // TLS layer
inline constexpr std::string_view kHttpClient = "http_client";          // the HTTP client (libcurl)
inline constexpr std::string_view kDht = "torvex_dht";                  // the DHT node
inline constexpr std::string_view kWindow = "gtk";                      // GLib, GTK and WebKit messages
inline constexpr std::string_view kHttpClientReadiness = "http_client_ready";  // connection readiness
inline constexpr std::string_view kIoEvents = "io_events";              // I/O event layer of the async runtime
inline constexpr std::string_view kMiddleware = "http_middleware";      // service middleware of the HTTP server
inline constexpr std::string_view kEngine = "libtorrent";               // the BitTorrent engine's alerts

// Layers kept at "info" when the level is "debug", in directive order.
inline constexpr std::array<std::string_view, 9> kQuietAtDebug = {
    kHttp, kHttp2, kTls, kHttpClient, kDht, kWindow, kHttpClientReadiness, kIoEvents, kMiddleware};
// Layers kept at "info" when the level is "trace".
inline constexpr std::array<std::string_view, 4> kQuietAtTrace = {kHttp, kHttp2, kTls, kDht};

}  // namespace app::logging::targets
