// The command table, argument binding and handle_invoke.
#include "app/startup/dispatcher.hpp"

#include <algorithm>

#include "base/async.hpp"
#include "base/log.hpp"

namespace app {

namespace {

using enum ArgType;

// A request is served only if its name is in this table and a body is attached under it. Each
// shape lists the JSON member names in the positional order that Args accessors index, so u64(1)
// of start_playback is fileIndex.
const std::vector<CommandShape> kShapes = {
    {"force_exit", Kind::sync, {}},
    {"get_app_info", Kind::sync, {}},
    {"get_settings", Kind::sync, {}},
    {"set_settings", Kind::sync, {{"settings", record, "Settings"}}},
    {"open_data_folder", Kind::sync, {}},
    {"open_external_url", Kind::sync, {{"url", text}}},
    {"apply_network_policy", Kind::sync, {{"isWifi", boolean}}},
    {"check_update_android", Kind::async, {}},
    {"get_log_history", Kind::sync, {}},
    {"clear_log_history", Kind::sync, {}},
    {"list_torrents", Kind::async, {}},
    {"torrent_stats", Kind::async, {{"id", u64}}},
    {"list_torrent_files", Kind::async, {{"id", u64}}},
    {"prepare_torrent", Kind::async, {{"id", text}}},
    {"pause_torrent", Kind::async, {{"id", u64}}},
    {"resume_torrent", Kind::async, {{"id", u64}}},
    {"remove_torrent", Kind::async, {{"id", u64}, {"deleteFiles", boolean}}},
    {"clear_downloads", Kind::async, {}},
    {"start_playback", Kind::async, {{"id", u64}, {"fileIndex", u64}}},
    {"cancel_playback", Kind::sync, {}},
    {"kill_all_players", Kind::sync, {}},
    {"validate_api_key", Kind::async, {{"apiKey", text}}},
    {"login_velkora", Kind::async, {{"login", text}, {"password", text}, {"totpCode", optional_text}}},
    {"anime_search", Kind::async, {{"q", text}, {"limit", optional_u32}}},
    {"list_groups", Kind::async, {}},
    {"search_torrents", Kind::async, {{"params", record, "SearchParams"}}},
    {"download_torrent", Kind::async, {{"id", text}, {"dest", text}}},
};

// How the reader describes a JSON value it did not expect.
std::string describe(const nlohmann::json& v) {
  // Objects fall under `default`, as does any other value type, and are all called "map".
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    // The string is shown as JSON text, quotes included.
    case nlohmann::json::value_t::string: return fmt::format("string {}", shell::to_json_text(v));
    case nlohmann::json::value_t::array: return "sequence";
    default: return "map";
  }
}

// The optional types are named like their plain forms.
std::string_view expected_name(ArgType type) {
  switch (type) {
    case text:
    case optional_text: return "a string";
    case u64: return "u64";
    case u32:
    case optional_u32: return "u32";
    case boolean: return "a boolean";
    case record: return "an object or an array";
  }
  return "";
}

base::Error invalid_type(const nlohmann::json& v, ArgType type) {
  return base::Error(fmt::format("invalid type: {}, expected {}", describe(v), expected_name(type)));
}

// Integers only as written without fraction or exponent: the parser keeps those unsigned or
// signed, everything else is floating point.
base::Result<std::uint64_t> read_unsigned(const nlohmann::json& v, ArgType type, std::uint64_t max) {
  // A signed integer counts when it is zero or more. For u64, 5 passes, -1 gives "invalid value:
  // integer `-1`", and 2.5 gives "invalid type: floating point `2.5`".
  const bool non_negative = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  if (non_negative) {
    const auto n = v.get<std::uint64_t>();
    // For u32, 4294967296 is refused as "invalid value: integer `4294967296`, expected u32".
    if (n > max) return base::Error(fmt::format("invalid value: integer `{}`, expected {}", n, expected_name(type)));
    return n;
  }
  if (v.is_number_integer())
    return base::Error(fmt::format("invalid value: {}, expected {}", describe(v), expected_name(type)));
  return invalid_type(v, type);
}

base::Result<Args::Value> read_value(const ArgSpec& spec, const nlohmann::json* member,
                                     const std::map<std::string_view, RecordReader>& readers) {
  const bool optional = spec.type == optional_text || spec.type == optional_u32;
  // An absent member, or null for an optional type, gives an empty optional; a required member
  // that is null goes on to the type check and fails there.
  if (member == nullptr || (optional && member->is_null())) {
    if (spec.type == optional_text) return Args::Value(std::optional<std::string>());
    if (spec.type == optional_u32) return Args::Value(std::optional<std::uint32_t>());
    return base::Error(fmt::format("missing field `{}`", spec.key));
  }
  const auto& v = *member;
  switch (spec.type) {
    case text:
    case optional_text:
      if (!v.is_string()) return invalid_type(v, spec.type);
      if (spec.type == text) return Args::Value(v.get<std::string>());
      return Args::Value(std::optional<std::string>(v.get<std::string>()));
    case u64: {
      auto n = read_unsigned(v, spec.type, UINT64_MAX);
      if (!n) return std::move(n).error();
      return Args::Value(*n);
    }
    case u32:
    case optional_u32: {
      auto n = read_unsigned(v, spec.type, UINT32_MAX);
      if (!n) return std::move(n).error();
      // The cast never truncates, because read_unsigned has refused anything above UINT32_MAX.
      const auto value = static_cast<std::uint32_t>(*n);
      if (spec.type == u32) return Args::Value(value);
      return Args::Value(std::optional<std::uint32_t>(value));
    }
    case boolean:
      if (!v.is_boolean()) return invalid_type(v, spec.type);
      return Args::Value(v.get<bool>());
    case record: {
      if (!v.is_object() && !v.is_array()) return invalid_type(v, spec.type);
      auto reader = readers.find(spec.record);
      // With no reader registered for the record name, the raw JSON is stored in the std::any.
      if (reader == readers.end()) return Args::Value(std::any(v));  // raw JSON until a reader exists
      auto read = reader->second(v);
      if (!read) return std::move(read).error();
      return Args::Value(std::move(*read));
    }
  }
  return base::Error("unknown argument type");
}

void answer(shell::Reply& reply, CommandResult outcome) {
  if (outcome) reply.resolve_ordered(*outcome);
  else reply.reject(outcome.error().message());
}

// Body, args and reply are taken by value, so they live in the coroutine frame after handle_invoke
// has returned.
boost::asio::awaitable<void> run_async(AsyncBody body, AppHandle& app, Args args, shell::Reply reply) {
  answer(reply, co_await body(app, std::move(args)));
}

// The three ways a body runs: answered now, answered later by the body, or as a task.
void start(const SyncBody& fn, AppHandle& app, const CommandShape&, Args args, shell::Reply& reply) {
  // A sync body is answered before handle_invoke returns.
  answer(reply, fn(app, args));
}
void start(const DeferredBody& fn, AppHandle& app, const CommandShape&, Args args, shell::Reply& reply) {
  // A deferred body takes ownership of the reply and answers it itself.
  fn(app, args, std::move(reply));
}
void start(const AsyncBody& fn, AppHandle& app, const CommandShape& shape, Args args, shell::Reply& reply) {
  // The task is started on the application's executor and named after the command.
  base::spawn(app.executor(), run_async(fn, app, std::move(args), std::move(reply)), fmt::format("command {}", shape.name));
}

}  // namespace

std::span<const CommandShape> command_shapes() { return kShapes; }

const CommandShape* find_shape(std::string_view name) {
  // A linear search by name through the table.
  auto it = std::ranges::find(kShapes, name, &CommandShape::name);
  return it == kShapes.end() ? nullptr : &*it;
}

base::Result<Args> bind_args(const CommandShape& shape, const nlohmann::json& args,
                             const std::map<std::string_view, RecordReader>& readers) {
  std::vector<Args::Value> values;
  values.reserve(shape.args.size());
  for (const auto& spec : shape.args) {
    // When `args` is not an object, every member counts as absent, so a required argument reports
    // a missing field.
    const nlohmann::json* member = nullptr;
    if (args.is_object()) {
      auto it = args.find(std::string(spec.key));
      if (it != args.end()) member = &*it;
    }
    // The first argument that fails stops the binding, and its key is named in the error.
    auto value = read_value(spec, member, readers);
    if (!value)
      return base::Error(fmt::format("invalid args `{}` for command `{}`: {}", spec.key, shape.name,
                                     value.error().alternate()));
    values.push_back(std::move(*value));
  }
  return Args(std::move(values));
}

Dispatcher& Dispatcher::attach(std::string_view name, Body body) {
  // The map key is a string_view, so `name` has to outlive the Dispatcher.
  bodies_.insert_or_assign(name, std::move(body));
  return *this;
}

Dispatcher& Dispatcher::reader(std::string_view record, RecordReader read) {
  readers_.insert_or_assign(record, std::move(read));
  return *this;
}

bool Dispatcher::knows(std::string_view name) const { return find_shape(name) != nullptr; }

const Body* Dispatcher::body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

// Returns false without touching the reply when the name has no shape or no body; otherwise true,
// with the reply answered or handed on.
bool Dispatcher::handle_invoke(AppHandle& app, shell::InvokeRequest& request) const {
  const CommandShape* shape = find_shape(request.name);
  auto body = bodies_.find(request.name);
  if (shape == nullptr || body == bodies_.end()) return false;
  base::log::debug("velkora_player_lib", "command", {base::log::plain("name", shape->name)});
  // A binding error is rejected before any body runs.
  auto args = bind_args(*shape, request.args, readers_);
  if (!args) {
    request.reply.reject(args.error().message());
    return true;
  }
  // A body that throws still answers, and the window's thread survives it.
  try {
    // std::visit picks the start overload for the body's type, and the bound Args are moved in.
    std::visit([&](const auto& fn) { start(fn, app, *shape, std::move(*args), request.reply); }, body->second);
  } catch (const std::exception& e) {
    base::log::error("velkora_player_lib", "command failed unexpectedly",
                     {base::log::plain("name", shape->name), base::log::plain("error", e.what())});
    request.reply.reject(fmt::format("internal error: {}", e.what()));
  }
  return true;
}

}  // namespace app

