// Chapter skipping: the title rule that marks openings, endings, recaps, previews and the
// like, the choice of where to jump, and the task that watches mpv's chapter over the IPC.
// Who starts the task, and when, is the playback commands' business.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "player-mpv/mpv_ipc.hpp"

namespace player {

bool chapter_is_skippable(std::string_view title);

struct ChapterEntry {
  std::optional<std::string> title;
};

// mpv's "chapter-list": an array of objects whose "title" is a text, null or absent.
// None when the value cannot be read as a whole.
std::optional<std::vector<ChapterEntry>> read_chapter_list(const nlohmann::json& value);

// mpv's "chapter": a signed 64-bit integer, else none (null, floats, texts, larger numbers).
std::optional<std::int64_t> read_chapter_number(const nlohmann::json& value);

struct ChapterSkip {
  std::int64_t from = 0;
  std::int64_t to = 0;  // the first following chapter that is not skippable; the count at the end
  std::string title;    // of chapter `from`
  bool to_end() const { return to == count; }
  std::int64_t count = 0;
};

// Where to go from `chapter`: none when it is out of range or not skippable.
std::optional<ChapterSkip> plan_chapter_skip(std::int64_t chapter, const std::vector<ChapterEntry>& chapters);

struct ChapterSkipTiming {
  MpvIpcLimits ipc;
  std::chrono::milliseconds poll{500};
};

// Watches the chapter until the connection fails; the error that ended it. Run on a strand.
boost::asio::awaitable<base::Error> chapter_skip_loop(std::string ipc_path, ChapterSkipTiming timing = {});

// Starts chapter_skip_loop on a strand of `executor`, untracked; its end is logged at WARN
// as "chapter skip loop ended".
void start_chapter_skip(const boost::asio::any_io_executor& executor, std::string ipc_path,
                        ChapterSkipTiming timing = {});

}  // namespace player
