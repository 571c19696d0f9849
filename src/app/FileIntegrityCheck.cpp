// FileIntegrityCheck [--dir FOLDER] [--manifest FILE] [--log FILE] [--write]:
// checks the files beside it against their SHA-256 manifest.
#include <string>
#include <vector>

#include "runtime/CompanionPrograms.h"
#include "runtime/FileIntegrity.h"

int main(int argc, char** argv) {
    return MMORPG::RunFileIntegrityTool(std::vector<std::string>(argv + 1, argv + argc), MMORPG::ExecutableDir());
}
