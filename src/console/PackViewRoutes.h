#pragma once
// The API of the packet views: the recorder page, the packet statistics page
// and the map population chart. The recorder and the statistics keep their
// own locks and atomics, so the HTTP workers act on them directly; the map
// chart comes from the console thread's snapshot like the other views.
#include <functional>

namespace httplib {
class Server;
}

namespace MMORPG {

class PackRecorderView;
class PackGrade;
class ConsoleSnapshotStore;

struct PackViews {
    PackRecorderView& recorder;
    PackGrade& grade;
    // The central service's statistics switch (an atomic flag).
    std::function<void(bool)> setGrading;
};

void RoutePackViews(httplib::Server& server, PackViews views, ConsoleSnapshotStore& store);

}  // namespace MMORPG
