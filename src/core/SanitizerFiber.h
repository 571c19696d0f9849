#pragma once
// Tells AddressSanitizer and ThreadSanitizer about the stack switches of one
// coroutine, which they cannot see by themselves: without this, ASan reports
// false stack errors after a switch (and when an exception unwinds a fiber
// stack), and TSan mixes the fibers' call stacks. In a build without
// sanitizers every call is empty.
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define ROUTESERVER_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROUTESERVER_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ROUTESERVER_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROUTESERVER_FIBER_TSAN 1
#endif
#endif

#if defined(ROUTESERVER_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(ROUTESERVER_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace MMORPG {

class SanitizerFiber {
public:
    SanitizerFiber() = default;
    ~SanitizerFiber() { Destroy(); }
    SanitizerFiber(const SanitizerFiber&) = delete;
    SanitizerFiber& operator=(const SanitizerFiber&) = delete;

    // A reused stack must not keep the red zones of the frames that lived on it.
    static void UnpoisonStack(void* bottom, size_t size) {
#if defined(ROUTESERVER_FIBER_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(bottom, size);
#else
        (void)bottom;
        (void)size;
#endif
    }

    void Create(const void* stackBottom, size_t stackSize) {
        m_StackBottom = stackBottom;
        m_StackSize = stackSize;
#if defined(ROUTESERVER_FIBER_TSAN)
        m_Fiber = __tsan_create_fiber(0);
#endif
    }
    void Destroy() {
#if defined(ROUTESERVER_FIBER_TSAN)
        if (m_Fiber) __tsan_destroy_fiber(m_Fiber);
        m_Fiber = nullptr;
#endif
    }

    // On the scheduler, around its switch into the coroutine.
    void BeforeSwitchIn() {
#if defined(ROUTESERVER_FIBER_ASAN)
        __sanitizer_start_switch_fiber(&m_RootFakeStack, m_StackBottom, m_StackSize);
#endif
#if defined(ROUTESERVER_FIBER_TSAN)
        m_Root = __tsan_get_current_fiber();
        __tsan_switch_to_fiber(m_Fiber, 0);
#endif
    }
    void AfterSwitchIn() {
#if defined(ROUTESERVER_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(m_RootFakeStack, nullptr, nullptr);
#endif
    }

    // In the coroutine: its first instruction, and around each switch back.
    void OnFirstEntry() {
#if defined(ROUTESERVER_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(nullptr, &m_RootBottom, &m_RootSize);
#endif
    }
    // `leaving` is true for the last switch out of a coroutine whose stack is going away.
    void BeforeSwitchOut(bool leaving) {
#if defined(ROUTESERVER_FIBER_ASAN)
        __sanitizer_start_switch_fiber(leaving ? nullptr : &m_FakeStack, m_RootBottom, m_RootSize);
#else
        (void)leaving;
#endif
#if defined(ROUTESERVER_FIBER_TSAN)
        __tsan_switch_to_fiber(m_Root, 0);
#endif
    }
    void AfterSwitchOut() {
#if defined(ROUTESERVER_FIBER_ASAN)
        __sanitizer_finish_switch_fiber(m_FakeStack, &m_RootBottom, &m_RootSize);
#endif
    }

private:
    const void* m_StackBottom = nullptr;
    size_t m_StackSize = 0;
    [[maybe_unused]] void* m_RootFakeStack = nullptr;
    [[maybe_unused]] void* m_FakeStack = nullptr;
    [[maybe_unused]] const void* m_RootBottom = nullptr;
    [[maybe_unused]] size_t m_RootSize = 0;
    [[maybe_unused]] void* m_Fiber = nullptr;
    [[maybe_unused]] void* m_Root = nullptr;
};

}  // namespace MMORPG
