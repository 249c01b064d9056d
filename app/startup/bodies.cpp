// Every command body this build has, attached to the table by name: one line per part.
#include "app/startup/app_commands.hpp"
#include "app/startup/dispatcher.hpp"
#include "app/startup/wiring.hpp"

namespace app {

Dispatcher make_dispatcher() {
  Dispatcher d;
  commands::attach(d);
  wiring::attach_log_commands(d);
  return d;
}

}  // namespace app
