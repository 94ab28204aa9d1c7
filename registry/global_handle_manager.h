// Adds the single process-wide registry of type Derived, made on the first
// call of GetInstance and destroyed by an exit handler when the library is
// unloaded or the process ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/atomic_ops.h"
#include "platform/clock.h"
#include "platform/exit_handler.h"
#include "registry/lib_handle_manager.h"

template <typename HandleT, typename InstanceT, typename Derived>
class TGlobalHandleManager : public LibHandleManager<HandleT, InstanceT> {
public:
    static Derived* GetInstance()
    {
        if (Derived* existing = s_instance.load()) {
            return existing;
        }
        while (AtomicCompareExchange(&s_creating, 1, 0) != 0) {
            // Another thread is building the registry.
            SleepMilliseconds(1);
            if (Derived* existing = s_instance.load()) {
                return existing;
            }
        }
        Derived* instance = s_instance.load();
        if (instance == nullptr) {
            instance = new Derived();
            AddExitHandler(&Teardown);
            s_instance.store(instance);
        }
        AtomicExchange(&s_creating, 0);
        return instance;
    }

private:
    static void Teardown()
    {
        if (Derived* instance = s_instance.load()) {
            delete instance;
            s_instance.store(nullptr);
        }
    }

    static std::atomic<Derived*> s_instance;
    static volatile int32_t s_creating;
};

template <typename HandleT, typename InstanceT, typename Derived>
std::atomic<Derived*> TGlobalHandleManager<HandleT, InstanceT, Derived>::s_instance{nullptr};

template <typename HandleT, typename InstanceT, typename Derived>
volatile int32_t TGlobalHandleManager<HandleT, InstanceT, Derived>::s_creating = 0;
