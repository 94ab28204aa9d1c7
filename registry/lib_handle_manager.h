// The generic handle registry: an ordered map from handle to a shared
// reference, a handle counter, and hooks that tell an instance when it enters
// and leaves the registry.
//
// m_lock guards m_instances and nothing else. It is held only while the map
// is searched or changed and references are copied out of it: no hook, no
// CreateInstance and no destruction of an instance ever runs under it, so a
// hook or a teardown may call into the registry again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "platform/lock.h"
#include "registry/handle_value.h"

template <typename HandleT, typename InstanceT> class LibHandleManager {
  public:
    using Reference = std::shared_ptr<InstanceT>;

    // Contended lookups are short, so they spin this often before blocking.
    static constexpr int kLockSpinCount = 3000;

    LibHandleManager() : m_lock(kLockSpinCount), m_pCounter(&m_counter) {}

    LibHandleManager(const LibHandleManager&) = delete;
    LibHandleManager& operator=(const LibHandleManager&) = delete;

    virtual ~LibHandleManager()
    {
        if (m_releaseAllOnDestroy) {
            ReleaseAll();
        }
    }

    // Removes every entry in ascending handle order, calling the detach hook
    // and dropping the registry's reference with the lock free.
    virtual void ReleaseAll()
    {
        m_lock.Lock();
        while (!m_instances.empty()) {
            auto first = m_instances.begin();
            const HandleT handle = first->first;
            Reference instance = std::move(first->second);
            m_instances.erase(first);
            m_lock.Unlock();
            OnInstanceDestroyed(handle, instance);
            instance.reset();
            m_lock.Lock();
        }
        m_lock.Unlock();
    }

    virtual InstanceT* CreateInstance() = 0;

    virtual HandleT InvalidHandle() { return HandleT{}; }

    // Next counter value that is neither the invalid handle nor registered.
    virtual void GenerateHandle(HandleT& handle)
    {
        for (;;) {
            const HandleT candidate = HandleFromCounter<HandleT>(NextCount());
            if (candidate == InvalidHandle()) {
                continue;
            }
            m_lock.Lock();
            const bool taken = m_instances.count(candidate) != 0;
            m_lock.Unlock();
            if (!taken) {
                handle = candidate;
                return;
            }
        }
    }

    virtual void OnInstanceCreated(HandleT handle, const Reference& instance)
    {
        if (instance) {
            instance->OnAttachHandle(handle);
        }
    }

    virtual void OnInstanceDestroyed(HandleT handle, const Reference& instance)
    {
        if (instance) {
            instance->OnDetachHandle(handle);
        }
    }

    // Wraps a new instance in its first shared reference. If the wrapping
    // itself throws, the instance has been destroyed by then.
    virtual Reference WrapInstance(InstanceT* instance) { return Reference(instance); }

    bool CreateHandle(HandleT& outHandle, Reference& outInstance)
    {
        outHandle = InvalidHandle();
        outInstance.reset();

        HandleT handle = InvalidHandle();
        GenerateHandle(handle);
        if (handle == InvalidHandle()) {
            return false;
        }

        Reference instance;
        try {
            instance = WrapInstance(CreateInstance());
        } catch (...) {
            return false;
        }

        bool inserted = false;
        m_lock.Lock();
        try {
            inserted = m_instances.emplace(handle, instance).second;
        } catch (const std::bad_alloc&) {
            inserted = false;
        }
        m_lock.Unlock();

        if (inserted) {
            OnInstanceCreated(handle, instance);
        }
        outHandle = handle;
        outInstance = std::move(instance);
        return inserted;
    }

    bool FindHandle(HandleT handle, Reference& outInstance)
    {
        ScopedLock hold(m_lock);
        auto entry = m_instances.find(handle);
        if (entry == m_instances.end()) {
            return false;
        }
        outInstance = entry->second;
        return true;
    }

    bool DestroyHandle(HandleT handle)
    {
        Reference instance;
        m_lock.Lock();
        auto entry = m_instances.find(handle);
        if (entry != m_instances.end()) {
            instance = std::move(entry->second);
            m_instances.erase(entry);
        }
        m_lock.Unlock();

        if (!instance) {
            return false;
        }
        OnInstanceDestroyed(handle, instance);
        // Dropping the last reference here tears the instance down, outside
        // the lock.
        return true;
    }

  protected:
    // Adds one to the counter m_pCounter points at and returns the new value,
    // wrapping from INT32_MAX to INT32_MIN: the atomic's own arithmetic wraps,
    // and the new value is worked out in unsigned arithmetic for the same.
    int32_t NextCount() { return static_cast<int32_t>(static_cast<uint32_t>(m_pCounter->fetch_add(1)) + 1u); }

    SpinningLock m_lock;
    std::map<HandleT, Reference, UnsignedHandleLess> m_instances;
    std::atomic<int32_t> m_counter{0};
    std::atomic<int32_t>* m_pCounter;
    int32_t m_releaseAllOnDestroy = 1;
};
