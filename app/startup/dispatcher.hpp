// The command table (name, kind, page arguments) and the one function that binds the page's
// arguments to it, plus handle_invoke. Command bodies live with their own Parts and are
// attached here by name: adding a command is one line in make_dispatcher.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup/app_handle.hpp"
#include "base/error.hpp"
#include "shell/reply.hpp"

namespace app::velkora {
class Client;
}

namespace app {

enum class Kind { sync, async };
enum class ArgType { text, u64, u32, boolean, optional_text, optional_u32, record };

// Reads a record argument (an object, or an array of the record's values) into its type.
using RecordReader = std::function<base::Result<std::any>(const nlohmann::json&)>;

struct ArgSpec {
  std::string_view key;  // camelCase, as the page sends it
  ArgType type;
  std::string_view record = {};  // records: the record's name, which selects its reader
};

struct CommandShape {
  std::string_view name;
  Kind kind;
  std::vector<ArgSpec> args;
};

// The 27 commands the page may call (whether granted or not).
std::span<const CommandShape> command_shapes();
const CommandShape* find_shape(std::string_view name);

// The page arguments of one call, bound in declared order.
class Args {
 public:
  using Value = std::variant<std::string, std::uint64_t, std::uint32_t, bool, std::optional<std::string>,
                             std::optional<std::uint32_t>, std::any>;
  explicit Args(std::vector<Value> values = {}) : values_(std::move(values)) {}

  const std::string& text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  std::uint32_t u32(std::size_t i) const { return std::get<std::uint32_t>(values_.at(i)); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
  const std::optional<std::string>& optional_text(std::size_t i) const {
    return std::get<std::optional<std::string>>(values_.at(i));
  }
  std::optional<std::uint32_t> optional_u32(std::size_t i) const {
    return std::get<std::optional<std::uint32_t>>(values_.at(i));
  }
  template <class T>
  const T& record(std::size_t i) const {
    return std::any_cast<const T&>(std::get<std::any>(values_.at(i)));
  }

 private:
  std::vector<Value> values_;
};

// Binds `args` (a JSON object) to the shape's declared arguments. Members nobody asks for are
// ignored. The error is "invalid args `{key}` for command `{name}`: {what the reader found}".
base::Result<Args> bind_args(const CommandShape& shape, const nlohmann::json& args,
                             const std::map<std::string_view, RecordReader>& readers);

// Bodies. A sync body runs and answers on the calling thread; an async body runs as a task on
// the runtime; a deferred body runs on the calling thread and answers the reply itself later
// (for work that must not hold up the window).
// Results keep their keys in the order the body wrote them.
using CommandResult = base::Result<nlohmann::ordered_json>;
using SyncBody = std::function<CommandResult(AppHandle&, const Args&)>;
using AsyncBody = std::function<boost::asio::awaitable<CommandResult>(AppHandle&, Args)>;
using DeferredBody = std::function<void(AppHandle&, const Args&, shell::Reply)>;
using Body = std::variant<SyncBody, AsyncBody, DeferredBody>;

class Dispatcher {
 public:
  Dispatcher& attach(std::string_view name, Body body);
  Dispatcher& reader(std::string_view record, RecordReader read);

  // Whether `name` is one of the table's commands (exact, case-sensitive).
  bool knows(std::string_view name) const;
  // The body attached under `name`, or nullptr.
  const Body* body(std::string_view name) const;

  // True when the name is a command with a body here (answered now or by its task, whatever
  // the outcome); false otherwise, with the request left unanswered.
  bool handle_invoke(AppHandle& app, shell::InvokeRequest& request) const;

 private:
  std::map<std::string_view, Body> bodies_;
  std::map<std::string_view, RecordReader> readers_;
};

// The dispatcher with every command body this build has; the service commands go through
// `client` (one shared client; the service at the build's base URL when none is given).
Dispatcher make_dispatcher(std::shared_ptr<const velkora::Client> client = {});

}  // namespace app
