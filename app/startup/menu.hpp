// The native menu: its two submenus as data, and the handler that turns a chosen item into the
// page event "menu". The core acts on no item itself; the page decides what each id does.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "shell/event_sink.hpp"
#include "shell/menu.hpp"

namespace app::menu {

base::Result<shell::Menu> build();

// Sends "menu" with the id when the id is one of the menu's items; anything else sends nothing.
void on_menu_event(shell::EventSink& events, std::string_view id);

}  // namespace app::menu
