// EnvInfoDump "/ep:<executable>" "/lfp:<log file>": writes the environment
// report the route server asks for at start-up.
#include <string>
#include <vector>

#include "runtime/EnvInfoReport.h"

int main(int argc, char** argv) { return MMORPG::RunEnvInfoDumpTool(std::vector<std::string>(argv + 1, argv + argc)); }
