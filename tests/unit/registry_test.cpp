/*
 * Checks how a registry numbers, finds and releases handles, by letting the instances write their
 * attach, detach and destroy steps into one shared record that the tests compare as strings.
 * Handles are small integers carried in pointer values, so a test can state exactly which handle
 * it expects next. A preset counter reaches the wrap-around cases at once, and a one-shot flag
 * makes a creation throw. The last two tests share a process-wide registry and its build count, so
 * the concurrent one has to come first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib_handle_instance_base.h"
#include "registry/global_handle_manager.h"
#include "registry/lib_handle_manager.h"

namespace {

std::vector<std::string> g_events;

std::string Name(void* handle)
{
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

class TestInstance final : public LibHandleInstanceBase<void*> {
  public:
    // The destructor gets no handle, so it names the one the hooks stored.
    ~TestInstance() { g_events.push_back("destroy " + Name(m_handle)); }
    void OnAttachHandle(void* handle) override
    {
        m_handle = handle;
        g_events.push_back("attach " + Name(handle));
    }
    void OnDetachHandle(void* handle) override
    {
        m_handle = handle;
        g_events.push_back("detach " + Name(handle));
    }
};

class TestRegistry : public LibHandleManager<void*, TestInstance> {
  public:
    // Each test starts its own record of hooks, also when the tests share a
    // process.
    TestRegistry() { g_events.clear(); }

    TestInstance* CreateInstance() override
    {
        // Cleared before the throw, so only one creation fails and the next succeeds.
        if (failNextCreation) {
            failNextCreation = false;
            throw std::runtime_error("no instance");
        }
        return new TestInstance();
    }
    // The counter holds the last value tried, so the next handle is one higher: after
    // SetCounter(2) comes 3.
    void SetCounter(uint32_t value) { m_counter = static_cast<int32_t>(value); }

    bool failNextCreation = false;
};

void* Handle(uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

// The local reference ends on return. The registry is then the only holder, and a later
// DestroyHandle destroys the instance at once.
void* Create(TestRegistry& registry)
{
    void* handle = nullptr;
    TestRegistry::Reference instance;
    EXPECT_TRUE(registry.CreateHandle(handle, instance));
    return handle;
}

TEST(Registry, HandlesCountFromOneAndAreNotReused)
{
    TestRegistry registry;
    EXPECT_EQ(Create(registry), Handle(1));
    EXPECT_EQ(Create(registry), Handle(2));
    EXPECT_TRUE(registry.DestroyHandle(Handle(2)));
    EXPECT_EQ(Create(registry), Handle(3));
}

TEST(Registry, WrapSkipsZeroAndHandlesInUse)
{
    TestRegistry registry;
    EXPECT_EQ(Create(registry), Handle(1));
    registry.SetCounter(0xFFFFFFFFu - 1);
    EXPECT_EQ(Create(registry), Handle(0xFFFFFFFFu));
    // The counter wraps to 0, which is skipped, then meets 1, which is taken, and settles on 2.
    EXPECT_EQ(Create(registry), Handle(2)) << "0 is never a handle and 1 is still registered";
}

TEST(Registry, CountingGoesOnPastTheSignedMaximum)
{
    TestRegistry registry;
    registry.SetCounter(0x7FFFFFFFu - 1);
    EXPECT_EQ(Create(registry), Handle(0x7FFFFFFFu));
    // As a signed counter this value is negative; the handle must still be 0x80000000, not its
    // sign extension to 64 bits.
    EXPECT_EQ(Create(registry), Handle(0x80000000u));
}

TEST(Registry, ThrowingCreationRegistersNothingAndUsesUpItsValue)
{
    TestRegistry registry;
    registry.failNextCreation = true;
    // Starts non-null so that the check below proves a failed creation clears it.
    void* handle = Handle(99);
    TestRegistry::Reference instance;
    EXPECT_FALSE(registry.CreateHandle(handle, instance));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(instance);
    EXPECT_FALSE(registry.FindHandle(Handle(1), instance));
    EXPECT_TRUE(g_events.empty()) << "no hook ran";
    EXPECT_EQ(Create(registry), Handle(2));
}

TEST(Registry, FindAndDestroy)
{
    TestRegistry registry;
    TestRegistry::Reference found;
    EXPECT_FALSE(registry.FindHandle(nullptr, found));
    EXPECT_FALSE(found);
    void* handle = Create(registry);
    EXPECT_TRUE(registry.FindHandle(handle, found));
    EXPECT_TRUE(found);
    // A reference still held here would delay "destroy 1" past the comparison.
    found.reset();
    EXPECT_TRUE(registry.DestroyHandle(handle));
    EXPECT_FALSE(registry.DestroyHandle(handle));
    EXPECT_EQ(g_events, (std::vector<std::string>{"attach 1", "detach 1", "destroy 1"}));
}

TEST(Registry, DestroyWhileHeldDetachesAtOnceAndDestroysLater)
{
    TestRegistry registry;
    void* handle = Create(registry);
    TestRegistry::Reference held;
    ASSERT_TRUE(registry.FindHandle(handle, held));
    EXPECT_TRUE(registry.DestroyHandle(handle));
    TestRegistry::Reference again;
    EXPECT_FALSE(registry.FindHandle(handle, again));
    EXPECT_EQ(g_events.back(), "detach 1");
    held.reset();
    EXPECT_EQ(g_events.back(), "destroy 1");
}

TEST(Registry, ReleaseAllGoesInAscendingOrder)
{
    TestRegistry registry;
    // Created in the order 3, 1, 2, so release in creation order would fail the test.
    registry.SetCounter(2);
    Create(registry); // 3
    registry.SetCounter(0);
    Create(registry); // 1
    Create(registry); // 2
    g_events.clear();
    registry.ReleaseAll();
    EXPECT_EQ(g_events, (std::vector<std::string>{"detach 1", "destroy 1", "detach 2", "destroy 2",
                                                  "detach 3", "destroy 3"}));
}

TEST(Registry, DestructorReleasesEveryEntry)
{
    {
        TestRegistry registry;
        Create(registry);
        g_events.clear();
    }
    EXPECT_EQ(g_events, (std::vector<std::string>{"detach 1", "destroy 1"}));
}

std::atomic<int> g_globalsBuilt{0};

class TestGlobalRegistry : public TGlobalHandleManager<void*, TestInstance, TestGlobalRegistry> {
  public:
    TestGlobalRegistry()
    {
        ++g_globalsBuilt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the race
    }
    TestInstance* CreateInstance() override { return new TestInstance(); }
};

TEST(Registry, ConcurrentFirstGetInstanceBuildsOne)
{
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own slot, and the slots are read after
    // the joins.
    std::vector<TestGlobalRegistry*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // Spinning until all threads exist makes their first calls overlap.
            while (!go) {
            }
            seen[i] = TestGlobalRegistry::GetInstance();
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(g_globalsBuilt.load(), 1);
    for (auto* registry : seen) {
        EXPECT_EQ(registry, seen[0]);
    }
}

TEST(Registry, DestroyInstanceReleasesEveryEntryAndTheNextGetInstanceBuildsAgain)
{
    TestGlobalRegistry* first = TestGlobalRegistry::GetInstance();
    void* handle = nullptr;
    TestGlobalRegistry::Reference instance;
    ASSERT_TRUE(first->CreateHandle(handle, instance));
    // Leaves the registry as the only holder, so destroying it also destroys the instance.
    instance.reset();
    g_events.clear();
    TestGlobalRegistry::DestroyInstance();
    EXPECT_EQ(g_events, (std::vector<std::string>{"detach 1", "destroy 1"}));
    TestGlobalRegistry::DestroyInstance(); // nothing left to destroy
    EXPECT_EQ(g_events.size(), 2u);
    EXPECT_NE(TestGlobalRegistry::GetInstance(), nullptr);
    // Holds with or without the concurrent test before it: the first build is either that test's
    // or the one at the top here.
    EXPECT_EQ(g_globalsBuilt.load(), 2);
    TestGlobalRegistry::DestroyInstance();
}

} // namespace
