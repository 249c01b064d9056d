// The keyword rule, the skip plan and the polling loop.

#include "player-mpv/chapter_skip.hpp"

#include <array>
#include <limits>

#include "base/async.hpp"
#include "base/log.hpp"
#include "player-mpv/text.hpp"

namespace player {

namespace asio = boost::asio;
namespace log = base::log;
using nlohmann::json;

constexpr std::string_view kTarget = "velkora_player_lib::commands";

bool chapter_is_skippable(std::string_view title) {
  static constexpr std::array<std::string_view, 11> kKeywords = {
      "opening", "op", "intro", "ending", "ed", "outro", "recap", "preview", "credits", "next episode", "next ep"};
  const std::string_view trimmed = trim_ascii(title);
  if (trimmed.empty()) return false;
  const std::string text = lower_ascii(trimmed);
  const std::string_view t = text;
  for (std::string_view k : kKeywords) {
    const std::string word(k);
    if (t == k || t.starts_with(word + ' ') || t.ends_with(' ' + word) ||
        t.find(' ' + word + ' ') != std::string_view::npos || t.find('[' + word + ']') != std::string_view::npos ||
        (k.size() > 2 && t.find(k) != std::string_view::npos)) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<ChapterEntry>> read_chapter_list(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<ChapterEntry> chapters;
  chapters.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_object()) return std::nullopt;
    ChapterEntry entry;
    if (const auto title = item.find("title"); title != item.end()) {
      if (title->is_string()) entry.title = title->get<std::string>();
      else if (!title->is_null()) return std::nullopt;
    }
    chapters.push_back(std::move(entry));
  }
  return chapters;
}

std::optional<std::int64_t> read_chapter_number(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<ChapterSkip> plan_chapter_skip(std::int64_t chapter, const std::vector<ChapterEntry>& chapters) {
  const auto count = static_cast<std::int64_t>(chapters.size());
  auto title_of = [&](std::int64_t i) -> std::string_view {
    const auto& t = chapters[static_cast<std::size_t>(i)].title;
    return t ? std::string_view(*t) : std::string_view();
  };
  if (chapter < 0 || chapter >= count || !chapter_is_skippable(title_of(chapter))) return std::nullopt;
  std::int64_t target = chapter + 1;
  while (target < count && chapter_is_skippable(title_of(target))) ++target;
  return ChapterSkip{chapter, target, std::string(title_of(chapter)), count};
}

namespace {

// What a request came to: the data, null after a reply failure, or the connection's end.
asio::awaitable<base::Result<json>> ask(MpvIpc& ipc, json command) {
  auto reply = co_await ipc.send(std::move(command));
  if (reply) co_return std::move(*reply);
  if (!ipc.usable()) co_return std::move(reply).error();
  co_return json();
}

asio::awaitable<base::Result<void>> apply_skip(MpvIpc& ipc, const ChapterSkip& skip) {
  log::info(kTarget, "skipping chapter",
            {log::plain("from", skip.from), log::plain("to", skip.to), log::plain("chapter", skip.title)});
  // mpv refuses a chapter number one past the last: past the last chapter means the end.
  json command = skip.to_end() ? json::array({"seek", 100, "absolute-percent+exact"})
                               : json::array({"set_property", "chapter", skip.to});
  auto sent = co_await ask(ipc, std::move(command));
  if (!sent) co_return std::move(sent).error();
  co_return base::ok();
}

// One poll: reads the chapter and, on entering a new skippable one, moves past its run.
asio::awaitable<base::Result<void>> poll_once(MpvIpc& ipc, std::optional<std::int64_t>& last_seen) {
  // (Commands are built before the co_await: g++ 12 miscompiles braced lists inside one.)
  json get_chapter = json::array({"get_property", "chapter"});
  auto reply = co_await ask(ipc, std::move(get_chapter));
  if (!reply) co_return std::move(reply).error();
  const auto chapter = read_chapter_number(*reply);
  if (chapter == last_seen) co_return base::ok();
  last_seen = chapter;
  if (!chapter || *chapter < 0) co_return base::ok();

  json get_list = json::array({"get_property", "chapter-list"});
  auto list = co_await ask(ipc, std::move(get_list));
  if (!list) co_return std::move(list).error();
  const auto chapters = read_chapter_list(*list);
  if (!chapters) co_return base::ok();
  const auto skip = plan_chapter_skip(*chapter, *chapters);
  if (!skip) co_return base::ok();
  co_return co_await apply_skip(ipc, *skip);
}

}  // namespace

asio::awaitable<base::Error> chapter_skip_loop(std::string ipc_path, ChapterSkipTiming timing) {
  auto ipc = co_await MpvIpc::connect(ipc_path, timing.ipc);
  if (!ipc) co_return std::move(ipc).error();
  std::optional<std::int64_t> last_seen;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    auto polled = co_await poll_once(*ipc, last_seen);
    if (!polled) co_return std::move(polled).error();
    pause.expires_after(timing.poll);
    boost::system::error_code ignored;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

void start_chapter_skip(const asio::any_io_executor& executor, std::string ipc_path, ChapterSkipTiming timing) {
  auto task = [](std::string path, ChapterSkipTiming t) -> asio::awaitable<void> {
    const base::Error end = co_await chapter_skip_loop(std::move(path), t);
    log::warn(kTarget, "chapter skip loop ended", {log::plain("error", end.message())});
  };
  base::spawn(asio::make_strand(executor), task(std::move(ipc_path), timing), "chapter skip");
}

}  // namespace player
