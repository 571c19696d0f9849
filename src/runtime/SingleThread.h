#pragma once
// A worker that calls one callback in a loop; the callback's result steers the
// loop (see ThreadCallback).
#include "runtime/QZThread.h"

namespace MMORPG {

class SingleThread final : public QZThread {
public:
    // Without a callback the worker idles until it is stopped.
    SingleThread(std::string name, ThreadCallback callback, QZThreadEvent* stopEvent = nullptr);
    ~SingleThread() override;

    void OnThreadInit() override;

protected:
    void Execute() override;

private:
    void RunLoop();
    void HandleResult(int32_t result);
    // An exception ended the loop: log it, show state 6 and end the thread
    // without the exit hook, so the registry keeps the worker on view.
    void EndOnException(const std::string& kind, const std::string& detail);

    const ThreadCallback m_Callback;
};

}  // namespace MMORPG
