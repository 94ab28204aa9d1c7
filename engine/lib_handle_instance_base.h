// Base of every instance a handle registry holds: it remembers the handle it
// is, or last was, registered under. It lives with the player, which derives
// from it, so that the engine needs nothing of the registry; the registry's
// templates only call the two hooks.
#pragma once

template <typename HandleT> class LibHandleInstanceBase {
  public:
    // Called once the instance has been registered under handle.
    virtual void OnAttachHandle(HandleT handle) = 0;
    // Called once the instance has been removed from the registry.
    virtual void OnDetachHandle(HandleT handle) = 0;

  protected:
    // Instances are destroyed through their own type, never through the base.
    ~LibHandleInstanceBase() = default;

    // Written by the two hooks, on the thread that registers or removes the
    // instance.
    HandleT m_handle{};
};
