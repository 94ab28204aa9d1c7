// Adds the single process-wide registry of type Derived: made on the first
// call of GetInstance, destroyed by DestroyInstance. The registry does not
// decide when: the library's life (api/library_life.h) does.
#pragma once

#include <atomic>

#include "platform/lock.h"
#include "registry/lib_handle_manager.h"

template <typename HandleT, typename InstanceT, typename Derived>
class TGlobalHandleManager : public LibHandleManager<HandleT, InstanceT> {
  public:
    static Derived* GetInstance()
    {
        if (Derived* existing = s_instance.load()) {
            return existing;
        }
        // Threads that meet an unbuilt registry wait for the one building it.
        ScopedLock hold(s_creationLock);
        Derived* instance = s_instance.load();
        if (instance == nullptr) {
            instance = new Derived();
            s_instance.store(instance);
        }
        return instance;
    }

    // Destroys the registry, if it was made: its destructor releases every
    // entry still in it.
    static void DestroyInstance()
    {
        if (Derived* instance = s_instance.load()) {
            delete instance;
            s_instance.store(nullptr);
        }
    }

  private:
    static std::atomic<Derived*> s_instance;
    // Made when the library is loaded, gone when it is unloaded.
    static PlatformLock s_creationLock;
};

template <typename HandleT, typename InstanceT, typename Derived>
std::atomic<Derived*> TGlobalHandleManager<HandleT, InstanceT, Derived>::s_instance{nullptr};

template <typename HandleT, typename InstanceT, typename Derived>
PlatformLock TGlobalHandleManager<HandleT, InstanceT, Derived>::s_creationLock;
