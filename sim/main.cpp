// routesim: the simulated cluster around one route server.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "sim/SimOptions.h"

int main(int argc, char** argv) {
    MMORPG::sim::SimOptions options;
    CLI::App app{"routesim: the simulated cluster around one route server"};
    app.add_option("--players", options.players, "players");
    CLI11_PARSE(app, argc, argv);
    std::fprintf(stderr, "routesim: peers not built yet (%s)\n", options.Describe().c_str());
    return 2;
}
