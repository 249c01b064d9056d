// Our page scheme and what the web view may load: page files from the manifest's table with
// their media type and our policy; navigation to anything but our pages and new windows refused.
#include <libsoup/soup.h>

#include "base/log.hpp"
#include "shell/application_impl.hpp"
#include "shell/bridge.hpp"

namespace shell {

namespace {

constexpr std::string_view kTarget = "velkora_shell";
constexpr std::string_view kScheme = "velkora";

// Answers every request on the registered scheme. The URI is turned into a page-file path, looked
// up in the manifest's table, and served from the embedded bytes. An empty path (a URI the mapper
// rejects) or an unknown file ends the request with a not-found error instead.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = asset_path_for_uri(webkit_uri_scheme_request_get_uri(request));
  const manifest::Asset* asset = path.empty() ? nullptr : manifest::find_asset(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto type = manifest::media_type_for(asset->path);
  // The response's content type drops any parameters after the first ';', so "text/html;
  // charset=utf-8" gives "text/html". The full value is still sent in the Content-Type header
  // below.
  const std::string mime(type.substr(0, type.find(';')));
  // A null destroy function means the stream reads the asset's bytes in place, so the asset's
  // storage must outlive the response.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                             static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // These headers carry the content policy and switch off type sniffing and caching, so every load
  // is served fresh from the table.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only our own pages may load, in the main frame or any other; new windows never open.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves response decisions to WebKit's default handling. New-window requests
  // are ignored. Every navigation, whether in the main frame or a subframe, is checked below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A null URI counts as foreign and is refused. It is logged as an empty string.
  if (uri && is_own_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    base::log::warn(kTarget, "navigation away from the page refused", {base::log::quoted("uri", uri ? uri : "")});
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null from "create" means no view is made, so window.open or a target=_blank link opens
// nothing.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// The context is created once and shared by every window. It is ephemeral, so nothing is kept on
// disk. The scheme is registered as secure and CORS-enabled, so its pages count as a secure
// origin.
WebKitWebContext* Application::Impl::context() {
  if (web_context) return web_context;
  web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  return web_context;
}

void watch_navigation(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
}

}  // namespace shell
