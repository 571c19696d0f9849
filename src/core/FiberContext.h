#pragma once
// One stackful coroutine on a pooled stack, switched between the scheduler and
// itself: the scheduler switches in, the coroutine switches out. Only the
// scheduler thread touches it.
#include <boost/context/fiber.hpp>

#include <memory>

#include "core/FiberStackPool.h"
#include "core/SanitizerFiber.h"

namespace MMORPG {

class FiberContext {
public:
    // Runs on the coroutine's stack. It must not let an exception escape,
    // except Cancel, which it must let through.
    // C-style on purpose: the context-switch boundary, it owns and copies nothing.
    using EntryFunc = void (*)(void* user);

    // Thrown out of SwitchOut when the coroutine is destroyed before its entry
    // returned: it unwinds the coroutine's frames, so their destructors run.
    struct Cancel {};

    // The coroutine starts at the first SwitchIn. Null when no stack could be
    // had; `error` then holds the errno.
    static std::unique_ptr<FiberContext> Create(FiberStackPool& pool, EntryFunc entry, void* user, int& error);
    ~FiberContext();
    FiberContext(const FiberContext&) = delete;
    FiberContext& operator=(const FiberContext&) = delete;

    // Scheduler side: runs the coroutine until it switches out or its entry returns.
    void SwitchIn();
    // Coroutine side: back to the scheduler until the next SwitchIn.
    void SwitchOut();

    // Scheduler side, while the coroutine is suspended: the stack's pages below
    // the point where it switched out go back to the system (touched again, they
    // read as zeros). A stack keeps the pages its deepest call ever touched; a
    // reused one need not carry them.
    void ReleaseStackBelowSuspension();

    bool IsFinished() const { return m_Finished; }
    bool IsRunning() const { return m_Running; }
    const boost::context::stack_context& GetStack() const { return m_Stack; }

private:
    FiberContext(EntryFunc entry, void* user) : m_Entry(entry), m_User(user) {}
    boost::context::fiber Run(boost::context::fiber&& root);

    boost::context::fiber m_Fiber;      // the coroutine, while it is suspended
    boost::context::fiber m_RootFiber;  // the scheduler, while the coroutine runs
    const EntryFunc m_Entry;
    void* const m_User;
    boost::context::stack_context m_Stack;
    SanitizerFiber m_Sanitizer;
    const char* m_SuspendFrame = nullptr;  // SwitchOut's frame in the last switch out
    bool m_Running = false;
    bool m_Finished = false;
    bool m_Cancelled = false;
};

}  // namespace MMORPG
