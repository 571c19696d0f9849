#pragma once
// Stops a script call that runs too long: once the limit has passed on the
// installed clock, it raises ScriptTimeout (a BaseException, so `except
// Exception` in the script does not swallow it) in the calling thread, and
// again each further limit while the call goes on. The interpreter checks for
// it between instructions; a script stuck inside one blocking native call is
// stopped only when that call returns.
//
// Threads: Arm and End on the calling thread with the interpreter lock held;
// the watchdog thread, started on the first Arm, takes the interpreter lock
// only to raise the exception. Lock order: interpreter lock, then m_Mutex.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "script/PythonFwd.h"

namespace MMORPG {

class ScriptWatchdog {
public:
    // Watches one call for the length of a scope.
    class Watch {
    public:
        explicit Watch(ScriptWatchdog& dog) : m_Dog(dog) { m_Dog.Arm(); }
        ~Watch() { End(); }
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        // Stops watching; true when the call was interrupted.
        bool End();

    private:
        ScriptWatchdog& m_Dog;
        bool m_Ended = false;
        bool m_Interrupted = false;
    };

    explicit ScriptWatchdog(uint32_t limitMs);
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    // 0 lets calls run for ever. Applies to calls armed from now on.
    void SetLimit(uint32_t ms);
    uint32_t GetLimit();
    // Ends the watchdog thread (before the interpreter is finalised).
    void Stop();

private:
    void Arm();
    bool Disarm();
    void Run();
    void Interrupt(uint64_t call);
    bool Due() const;

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    uint32_t m_LimitMs;
    int m_Depth = 0;        // nested watches of one thread: only the outermost counts
    uint64_t m_Call = 0;    // which outermost call is armed
    bool m_Armed = false;
    bool m_Fired = false;
    uint32_t m_Deadline = 0;
    unsigned long m_ThreadId = 0;  // the interpreter's id of the armed thread
    PyObject* m_TimeoutType = nullptr;
    bool m_Stop = false;
    std::thread m_Thread;
};

}  // namespace MMORPG
