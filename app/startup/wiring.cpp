// Wiring into other parts. Until a part lands on this branch its call here is the inert one.
#include "app/startup/wiring.hpp"

namespace app::wiring {

void manage_player_state(shell::StateRegistry&) {}

void shutdown_players(AppHandle&) {}

std::string probe_mpv_version(const std::string&) { return {}; }

boost::asio::awaitable<base::Result<std::shared_ptr<core::TorrentEngine>>> start_engine(AppHandle&,
                                                                                       std::filesystem::path,
                                                                                       core::Settings) {
  co_return std::shared_ptr<core::TorrentEngine>();
}

void set_upload_allowed(core::TorrentEngine*, const core::Settings&, bool) {}

}  // namespace app::wiring
