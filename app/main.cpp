// Velkora Player: the process entry; everything happens in app::run.
#include "app/startup/startup.hpp"

int main(int argc, char** argv) { return app::run(argc, argv); }
