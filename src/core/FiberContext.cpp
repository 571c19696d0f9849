#include "core/FiberContext.h"

#include <sys/mman.h>

#include <cassert>
#include <cerrno>
#include <memory>
#include <new>

namespace MMORPG {

std::unique_ptr<FiberContext> FiberContext::Create(FiberStackPool& pool, EntryFunc entry, void* user, int& error) {
    std::unique_ptr<FiberContext> fiber(new FiberContext(entry, user));
    try {
        fiber->m_Fiber = boost::context::fiber(std::allocator_arg, FiberStackAllocator(pool, &fiber->m_Stack),
                                               [self = fiber.get()](boost::context::fiber&& root) {
                                                   return self->Run(std::move(root));
                                               });
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        return nullptr;
    }
    error = 0;
    const size_t size = fiber->m_Stack.size;
    fiber->m_Sanitizer.Create(static_cast<char*>(fiber->m_Stack.sp) - size, size);
    return fiber;
}

// A coroutine that has not finished is cancelled: switched in once more so that
// it unwinds and returns by itself, and its stack goes back to the pool.
FiberContext::~FiberContext() {
    assert(!m_Running && "a coroutine cannot destroy itself");
    if (m_Fiber && !m_Finished) {
        m_Cancelled = true;
        SwitchIn();
    }
    assert(!m_Fiber);
}

void FiberContext::SwitchIn() {
    assert(m_Fiber && !m_Running);
    m_Running = true;
    m_Sanitizer.BeforeSwitchIn();
    m_Fiber = std::move(m_Fiber).resume();
    m_Sanitizer.AfterSwitchIn();
    m_Running = false;
}

void FiberContext::SwitchOut() {
    assert(m_Running);
    m_SuspendFrame = static_cast<const char*>(__builtin_frame_address(0));
    m_Sanitizer.BeforeSwitchOut(false);
    m_RootFiber = std::move(m_RootFiber).resume();
    m_Sanitizer.AfterSwitchOut();
    if (m_Cancelled) throw Cancel{};
}

void FiberContext::ReleaseStackBelowSuspension() {
    if (m_Running || m_Finished || !m_Fiber || m_SuspendFrame == nullptr) return;
    const uintptr_t page = FiberStackPool::GetGuardSize();
    const auto bottom = reinterpret_cast<uintptr_t>(m_Stack.sp) - m_Stack.size;
    // The switch's own frames and saved registers lie just below SwitchOut's
    // frame: a page under it stays untouched.
    const auto frame = reinterpret_cast<uintptr_t>(m_SuspendFrame);
    const uintptr_t begin = (bottom + page - 1) / page * page;
    const uintptr_t end = frame - bottom > 2 * page ? (frame - page) / page * page : 0;
    if (end <= begin) return;
    // A failure leaves the pages resident: the stack stays usable either way.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

boost::context::fiber FiberContext::Run(boost::context::fiber&& root) {
    m_Sanitizer.OnFirstEntry();
    m_RootFiber = std::move(root);
    if (!m_Cancelled) {
        try {
            m_Entry(m_User);
        } catch (const Cancel&) {
        }
    }
    m_Finished = true;
    m_Sanitizer.BeforeSwitchOut(true);
    // Returning switches to the scheduler, which then gives the stack back.
    return std::move(m_RootFiber);
}

}  // namespace MMORPG
