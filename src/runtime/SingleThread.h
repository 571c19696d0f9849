#pragma once
// A worker that calls one plain callback in a loop; the callback's result
// steers the loop (see ThreadCallback).
#include "runtime/QZThread.h"

namespace MMORPG {

class SingleThread final : public QZThread {
public:
    SingleThread(std::string name, ThreadCallback callback, void* userData, bool useCom,
                 QZThreadEvent* stopEvent = nullptr);
    ~SingleThread() override;

    void OnThreadInit() override;
    std::pair<ThreadCallback, void*> GetCallback() const override { return {m_Callback, m_UserData}; }

protected:
    void Execute() override;

private:
    void RunLoop();
    void HandleResult(int32_t result);
    // An exception ended the loop: log it, show state 6 and end the thread
    // without the exit hook, so the registry keeps the worker on view.
    void EndOnException(const std::string& kind, const std::string& detail);

    const ThreadCallback m_Callback;
    void* const m_UserData;
};

}  // namespace MMORPG
