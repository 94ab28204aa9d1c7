// Clang's thread-safety attributes: which lock guards a field, which lock a
// function needs held or takes. A clang build with -Wthread-safety then
// finds a guarded field touched without its lock at compile time. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define VELQO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VELQO_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(name) VELQO_THREAD_ATTRIBUTE(capability(name))
// A type that holds a lock for its lifetime.
#define SCOPED_CAPABILITY VELQO_THREAD_ATTRIBUTE(scoped_lockable)
// A field read or written only with the lock held.
#define GUARDED_BY(lock) VELQO_THREAD_ATTRIBUTE(guarded_by(lock))
// A pointer whose target is read or written only with the lock held.
#define PT_GUARDED_BY(lock) VELQO_THREAD_ATTRIBUTE(pt_guarded_by(lock))
// A function called with the locks held, which it leaves held.
#define REQUIRES(...) VELQO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function called without the locks, which it takes.
#define EXCLUDES(...) VELQO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function that returns with the locks taken.
#define ACQUIRE(...) VELQO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// A function that takes the locks when it returns the given value.
#define TRY_ACQUIRE(...) VELQO_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// A function that returns with the locks released.
#define RELEASE(...) VELQO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function that returns a reference to the given lock.
#define RETURN_CAPABILITY(lock) VELQO_THREAD_ATTRIBUTE(lock_returned(lock))
// Tells the analysis that the lock is held here, where it cannot follow
// (a lock taken in one function and released in another).
#define ASSERT_CAPABILITY(lock) VELQO_THREAD_ATTRIBUTE(assert_capability(lock))
// A function the analysis skips: the lock's own implementation, which calls
// the system's unannotated lock.
#define NO_THREAD_SAFETY_ANALYSIS VELQO_THREAD_ATTRIBUTE(no_thread_safety_analysis)
