// Concurrency stress: many host threads call every function of the
// interface at random, on a small pool of shared handles and on handles of
// their own, while callbacks call back into the library (stop, close or
// destroy their own player from the device or reader thread, play again
// from the end-of-stream thread, pause from a state report).
//
// Checks: no crash (and, under the sanitizers, no report), no deadlock (a
// watchdog aborts with the name of any call that has not returned within a
// generous bound), every result is one that the header documents for that
// function, every callback arrives with the user value registered with it,
// and the library still plays a source to its end afterwards.
//
// Environment: VELQO_STRESS_SEED (the seed is printed), VELQO_STRESS_SECONDS
// (default 5), VELQO_STRESS_THREADS (default 8).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "disk_audio.h"
#include "fixtures.h"
#include "loopback_http_server.h"
#include "media.h"
#include "player_events.h"
#include "run_conditions.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Watchdog. Every thread that calls into the library (host threads and the
// library's own threads inside callbacks) owns a slot while it lives; the
// slot holds the start time of its outermost call in flight. All accesses
// are relaxed atomics, so the watchdog adds no ordering between threads that
// ThreadSanitizer could mistake for the library's own synchronisation.

constexpr int kSlots = 1024;

// Owned by one thread at a time and read by the watchdog without a lock. A non-zero sinceNs is
// what marks a slot as busy, so an idle thread can keep its slot without ever looking hung.
struct CallSlot {
    std::atomic<bool> owned{false};
    std::atomic<int64_t> sinceNs{0}; // 0: no call in flight
    std::atomic<const char*> name{nullptr};
    // The call most recently started on the thread, nested ones included. It is not put back when
    // a nested call returns, so a hang report reads it as the last call entered.
    std::atomic<const char*> innermost{nullptr};
};
// Static storage, so a slot stays readable after its thread has gone and the watchdog can scan the
// whole table at any moment.
CallSlot g_slots[kSlots];

// Steady clock, so a change of the system time cannot make a call look hung. Zero is reserved for
// an idle slot.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Gives the slot back when its thread ends. Library threads claim slots too as they come and go,
// and without this the table would fill up during a long run.
struct SlotHolder {
    CallSlot* slot = nullptr;
    // Calls in flight on this thread, counted even when no slot was free.
    int depth = 0;
    ~SlotHolder()
    {
        if (slot != nullptr) {
            slot->sinceNs.store(0, std::memory_order_relaxed);
            slot->owned.store(false, std::memory_order_relaxed);
        }
    }
};
thread_local SlotHolder t_slot;

// The first call on a thread claims a slot and later calls reuse it. With all 1024 slots taken the
// result is null: Call then still checks the result but runs untimed, and the next call searches
// again.
CallSlot* MySlot()
{
    if (t_slot.slot == nullptr) {
        for (auto& slot : g_slots) {
            // Has to be reset for each slot, because a failed exchange writes the value it found
            // into it. Left at true, it would match the next owned slot and take it from its
            // thread.
            bool expected = false;
            // An atomic exchange even with relaxed ordering, so two threads cannot both claim the
            // same slot.
            if (slot.owned.compare_exchange_strong(expected, true, std::memory_order_relaxed)) {
                t_slot.slot = &slot;
                break;
            }
        }
    }
    return t_slot.slot;
}

// ---------------------------------------------------------------------------
// Result checks: violations are counted and the first few described.

std::atomic<int> g_violations{0};
std::mutex g_violationMutex; // taken only when a violation is recorded
std::vector<std::string> g_violationTexts;

// The count has no limit while the texts stop at 20, so the final check sees every violation but
// one repeated failure cannot flood the report. It does not stop the run.
void Violation(const std::string& text)
{
    g_violations.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> hold(g_violationMutex);
    if (g_violationTexts.size() < 20) {
        g_violationTexts.push_back(text);
    }
}

// Declared early because Call needs it for its messages, while the role it returns is defined with
// the callbacks.
const char* WhereAmI();

// What the run did, for the summary line.
std::atomic<long> g_calls{0};
// Counts the opens on target handles in HostThread::Step. Opens on the short-lived extra handles
// and the closing playback check are left out.
std::atomic<long> g_opens{0};
std::atomic<long> g_opened{0};

// Calls f, timed by the watchdog, and checks that its result is allowed.
template <typename F> int Call(const char* name, std::initializer_list<int> allowed, F f)
{
    CallSlot* slot = MySlot();
    // A callback can run inside a call on the same thread. If PlayerPause reports a state and that
    // callback calls PlayerGetState, the inner call finds depth 1, is not outermost, and leaves
    // the start time of PlayerPause alone.
    const bool outermost = t_slot.depth++ == 0;
    if (slot != nullptr) {
        slot->innermost.store(name, std::memory_order_relaxed);
        if (outermost) {
            slot->name.store(name, std::memory_order_relaxed);
            slot->sinceNs.store(NowNs(), std::memory_order_relaxed);
        }
    }
    const int result = f();
    g_calls.fetch_add(1, std::memory_order_relaxed);
    if (slot != nullptr && outermost) {
        // Left to the outermost call. A nested call that cleared the time would hide its caller,
        // still in flight, from the watchdog.
        slot->sinceNs.store(0, std::memory_order_relaxed);
    }
    --t_slot.depth;
    // Checked after the slot is cleared, so waiting for the violation mutex is not timed as a
    // library call. The result is returned either way and the caller goes on.
    if (std::find(allowed.begin(), allowed.end(), result) == allowed.end()) {
        Violation(std::string(name) + " returned " + std::to_string(result) + " (" + WhereAmI() + ")");
    }
    return result;
}

// Allowed results, as the header documents them.
#define VELQO_R_CREATE                                                                                       \
    {                                                                                                        \
        PLAYER_OK, PLAYER_ERR_STATE                                                                          \
    }
// For the setters, close and destroy, a refusal because of the state is a violation. The time
// callbacks widen the list for PlayerClose at the call itself.
#define VELQO_R_HANDLE_ONLY                                                                                  \
    {                                                                                                        \
        PLAYER_OK, PLAYER_ERR_HANDLE                                                                         \
    }
// PLAYER_ERR_MEDIA has to be allowed because the sources include an empty file, a missing one and
// one without audio.
#define VELQO_R_OPEN                                                                                         \
    {                                                                                                        \
        PLAYER_OK, PLAYER_ERR_STATE, PLAYER_ERR_HANDLE, PLAYER_ERR_MEDIA                                     \
    }
#define VELQO_R_TRANSPORT                                                                                    \
    {                                                                                                        \
        PLAYER_OK, PLAYER_ERR_STATE, PLAYER_ERR_HANDLE                                                       \
    }
// For PlayerStop and PlayerSeek, which may also report PLAYER_ERR_MEDIA, unlike play and pause.
#define VELQO_R_REWIND                                                                                       \
    {                                                                                                        \
        PLAYER_OK, PLAYER_ERR_STATE, PLAYER_ERR_HANDLE, PLAYER_ERR_MEDIA                                     \
    }
// Step also calls the getters with a null target, and that case is held to the same list.
#define VELQO_R_GETTER                                                                                       \
    {                                                                                                        \
        PLAYER_OK, PLAYER_ERR_STATE, PLAYER_ERR_HANDLE                                                       \
    }

// ---------------------------------------------------------------------------
// Callbacks. Each kind has a passive and a reentrant variant, each
// registered with its own tag as user value: a callback that sees another
// tag got a pair the host never registered.

enum CallbackKind { kState, kPlayTime, kReadTime, kEos, kKinds };
// Only the addresses matter; the contents are neither read nor written. One element per kind and
// variant lets a mix-up between two callbacks show as a wrong pointer.
char g_passiveTag[kKinds];
char g_reentrantTag[kKinds];

// Which library thread a callback runs on, for the violation texts.
thread_local const char* t_role = "host thread";
const char* WhereAmI()
{
    return t_role;
}

// Restores the earlier role on exit, so a callback nested in another does not leave its label
// behind. State callbacks set no role: a text from one carries the role of the callback around it,
// or the default "host thread".
struct RoleScope {
    const char* previous;
    explicit RoleScope(const char* role) : previous(t_role) { t_role = role; }
    ~RoleScope() { t_role = previous; }
};

// RunStress waits for this to reach zero after the handles are destroyed. PassiveTime has no
// CallbackScope, so it appears neither here nor in g_callbackCount.
std::atomic<int> g_callbacksRunning{0};
std::atomic<long> g_callbackCount[kKinds];

// A thread-local generator for the callbacks' choices: no shared state.
uint32_t CallbackRandom()
{
    // The low bit is forced on because a state of zero would stay zero for ever under the shifts
    // below. The seed comes from the thread id, so VELQO_STRESS_SEED repeats the choices of the
    // host threads but not those made here.
    thread_local uint32_t state =
        static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())) | 1u;
    // Each of the three steps can be undone, so a non-zero state never becomes zero. From state 1
    // they give 8193, 8193 and then 270369.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
// True about once in n draws. n must not be zero, as it is the divisor.
bool OneIn(uint32_t n)
{
    return CallbackRandom() % n == 0;
}

// Separate from the call depth in t_slot: this counts callbacks nested on the thread, that one
// counts library calls.
thread_local int t_callbackDepth = 0;

struct CallbackScope {
    explicit CallbackScope(CallbackKind kind)
    {
        g_callbacksRunning.fetch_add(1, std::memory_order_relaxed);
        g_callbackCount[kind].fetch_add(1, std::memory_order_relaxed);
        ++t_callbackDepth;
    }
    ~CallbackScope()
    {
        --t_callbackDepth;
        g_callbacksRunning.fetch_sub(1, std::memory_order_relaxed);
    }
    // Nested reentry is bounded so that, say, a pause inside a state report
    // cannot recurse for ever.
    bool MayReenter() const { return t_callbackDepth <= 2; }
};

// Compares addresses and does not dereference userData, so a wild pointer is reported rather than
// followed.
void CheckTag(CallbackKind kind, void* userData, bool reentrant, const char* name)
{
    void* expected = reentrant ? &g_reentrantTag[kind] : &g_passiveTag[kind];
    if (userData != expected) {
        Violation(std::string(name) + " called with a user value never registered with it");
    }
}

void PLAYER_CALL PassiveState(PlayerHandle handle, int state, void* userData)
{
    CallbackScope scope(kState);
    CheckTag(kState, userData, false, "passive state callback");
    // Relies on closed being the lowest and stopped the highest state value; a new state outside
    // that range has to move these bounds, here and in the other two places that test them.
    if (state < PLAYER_STATE_CLOSED || state > PLAYER_STATE_STOPPED) {
        Violation("state callback reported state " + std::to_string(state));
    }
    // Not compared with the reported state, since another thread may have moved the player on in
    // the meantime. The call is there to prove that a getter can be used from inside the report.
    int now = -1;
    Call("PlayerGetState in state callback", VELQO_R_GETTER, [&] { return PlayerGetState(handle, &now); });
}

void PLAYER_CALL ReentrantState(PlayerHandle handle, int state, void* userData)
{
    CallbackScope scope(kState);
    CheckTag(kState, userData, true, "reentrant state callback");
    if (state < PLAYER_STATE_CLOSED || state > PLAYER_STATE_STOPPED) {
        Violation("state callback reported state " + std::to_string(state));
    }
    int now = -1;
    Call("PlayerGetState in state callback", VELQO_R_GETTER, [&] { return PlayerGetState(handle, &now); });
    if (!scope.MayReenter()) {
        return;
    }
    // The dice are part of the conditions, so a report that loses its throw falls through to the
    // last branch. A playing report pauses in 1 of 8 cases and destroys its handle in 7/8 of
    // 1/200, about 0.44 percent.
    if (state == PLAYER_STATE_PLAYING && OneIn(8)) {
        Call("PlayerPause in state callback", VELQO_R_TRANSPORT, [&] { return PlayerPause(handle); });
    } else if (state == PLAYER_STATE_PAUSED && OneIn(8)) {
        Call("PlayerPlay in state callback", VELQO_R_TRANSPORT, [&] { return PlayerPlay(handle); });
    } else if (state == PLAYER_STATE_OPENED && OneIn(50)) {
        Call("PlayerClose in state callback", VELQO_R_HANDLE_ONLY, [&] { return PlayerClose(handle); });
    } else if (OneIn(200)) {
        Call("PlayerDestroyHandle in state callback", VELQO_R_HANDLE_ONLY,
             [&] { return PlayerDestroyHandle(handle); });
    }
}

// Makes no library call and takes no CallbackScope, so the play-time and read-time figures in the
// summary count the reentrant variants alone.
void PLAYER_CALL PassiveTime(PlayerHandle, int, void* userData)
{
    // Shared by play and read time: either tag is fine, but not a reentrant one.
    if (userData != &g_passiveTag[kPlayTime] && userData != &g_passiveTag[kReadTime]) {
        Violation("passive time callback called with a user value never registered with it");
    }
}

void PLAYER_CALL ReentrantPlayTime(PlayerHandle handle, int, void* userData)
{
    RoleScope role("audio device thread (play-time callback)");
    CallbackScope scope(kPlayTime);
    CheckTag(kPlayTime, userData, true, "reentrant play-time callback");
    int value = 0;
    Call("PlayerGetPlayTime in play-time callback", VELQO_R_GETTER,
         [&] { return PlayerGetPlayTime(handle, &value); });
    if (!scope.MayReenter()) {
        return;
    }
    // One draw decides the action, and the limits are cumulative: 6 in 2000 stop, 4 close, 2
    // destroy, 6 seek and 4 pause. The other 1978 do nothing more, so playback usually gets far
    // enough for the other races to happen.
    const uint32_t pick = CallbackRandom() % 2000;
    if (pick < 6) {
        Call("PlayerStop in play-time callback", VELQO_R_REWIND, [&] { return PlayerStop(handle); });
    } else if (pick < 10) {
        // PLAYER_ERR_STATE here only while another thread closes the device.
        Call("PlayerClose in play-time callback", {PLAYER_OK, PLAYER_ERR_HANDLE, PLAYER_ERR_STATE},
             [&] { return PlayerClose(handle); });
    } else if (pick < 12) {
        Call("PlayerDestroyHandle in play-time callback", VELQO_R_HANDLE_ONLY,
             [&] { return PlayerDestroyHandle(handle); });
    } else if (pick < 18) {
        Call("PlayerSeek in play-time callback", VELQO_R_REWIND,
             [&] { return PlayerSeek(handle, static_cast<int>(CallbackRandom() % 5000)); });
    } else if (pick < 22) {
        Call("PlayerPause in play-time callback", VELQO_R_TRANSPORT, [&] { return PlayerPause(handle); });
    }
}

void PLAYER_CALL ReentrantReadTime(PlayerHandle handle, int, void* userData)
{
    RoleScope role("reader thread (read-time callback)");
    CallbackScope scope(kReadTime);
    CheckTag(kReadTime, userData, true, "reentrant read-time callback");
    int value = 0;
    Call("PlayerGetTotalTime in read-time callback", VELQO_R_GETTER,
         [&] { return PlayerGetTotalTime(handle, &value); });
    if (!scope.MayReenter()) {
        return;
    }
    // The same scheme as in the play-time callback but rarer, 12 in 2000 altogether, with close
    // and destroy at one chance each.
    const uint32_t pick = CallbackRandom() % 2000;
    if (pick < 4) {
        Call("PlayerPause in read-time callback", VELQO_R_TRANSPORT, [&] { return PlayerPause(handle); });
    } else if (pick < 8) {
        Call("PlayerSeek in read-time callback", VELQO_R_REWIND, [&] { return PlayerSeek(handle, 0); });
    } else if (pick < 10) {
        Call("PlayerStop in read-time callback", VELQO_R_REWIND, [&] { return PlayerStop(handle); });
    } else if (pick < 11) {
        // PLAYER_ERR_STATE here only while another thread stops or closes the player.
        Call("PlayerClose in read-time callback", {PLAYER_OK, PLAYER_ERR_HANDLE, PLAYER_ERR_STATE},
             [&] { return PlayerClose(handle); });
    } else if (pick < 12) {
        Call("PlayerDestroyHandle in read-time callback", VELQO_R_HANDLE_ONLY,
             [&] { return PlayerDestroyHandle(handle); });
    }
}

void PLAYER_CALL PassiveEos(PlayerHandle, void* userData)
{
    CallbackScope scope(kEos);
    CheckTag(kEos, userData, false, "passive end-of-stream callback");
}

void PLAYER_CALL ReentrantEos(PlayerHandle handle, void* userData)
{
    RoleScope role("end-of-stream thread");
    CallbackScope scope(kEos);
    CheckTag(kEos, userData, true, "reentrant end-of-stream callback");
    // Playing again nine times in ten makes a short source loop and reach its end repeatedly.
    // MayReenter is not asked here, and a close has to succeed or find the handle gone:
    // PLAYER_ERR_STATE is not accepted as it is in the time callbacks.
    if (OneIn(10)) {
        Call("PlayerClose in end-of-stream callback", VELQO_R_HANDLE_ONLY,
             [&] { return PlayerClose(handle); });
    } else {
        Call("PlayerPlay in end-of-stream callback", VELQO_R_TRANSPORT, [&] { return PlayerPlay(handle); });
    }
}

// ---------------------------------------------------------------------------
// The host threads.

constexpr int kPoolSize = 4;
// Filled before the host threads start and emptied after they are joined. A thread works on a copy
// of an entry, so the handle may be destroyed by another thread before or during its call; the
// library then has to answer PLAYER_ERR_HANDLE.
std::array<std::atomic<PlayerHandle>, kPoolSize> g_pool;

// Returns null if creation was refused, and the callers do not test for it. A null handle is
// expected to answer PLAYER_ERR_HANDLE, which makes Step try for a new one.
PlayerHandle NewHandle()
{
    PlayerHandle handle = nullptr;
    Call("PlayerCreateHandle", VELQO_R_CREATE, [&] { return PlayerCreateHandle(&handle); });
    return handle;
}

// Filled in before the host threads start and then only read, so they share it without a lock.
struct StressConfig {
    std::vector<std::string> sources;
    std::string stallingUrl; // also among the sources
    Clock::time_point end;
};

// Used by a single thread, so its members need no locking. Even its own handle can vanish, though,
// because a reentrant callback registered on it may destroy it.
class HostThread {
  public:
    HostThread(const StressConfig& config, uint32_t seed) : m_config(config), m_random(seed) {}

    void Run()
    {
        m_own = NewHandle();
        // The time is tested between steps, so a thread inside a long call when the time runs out
        // finishes that call first.
        while (Clock::now() < m_config.end) {
            Step();
        }
        for (PlayerHandle extra : m_extra) {
            Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(extra); });
        }
        // PLAYER_ERR_HANDLE is allowed here because a callback may have destroyed the handle since
        // the last step.
        Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(m_own); });
    }

  private:
    // Both ends are included, and low must not be above high.
    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    template <size_t N> int PickOf(const int (&values)[N])
    {
        return values[Uniform(0, static_cast<int>(N) - 1)];
    }

    // A shared handle (slot >= 0) or the thread's own (slot -1).
    PlayerHandle Target(int& slot)
    {
        // Six draws in ten take a shared handle, so each of the four pool entries gets 15 percent
        // of the steps. The slot number has to go back to Replace along with the handle.
        if (Uniform(0, 9) < 6) {
            slot = Uniform(0, kPoolSize - 1);
            return g_pool[slot].load();
        }
        slot = -1;
        return m_own;
    }

    // A handle that answered -6 has been destroyed (maybe by a callback):
    // put a new one in its place.
    void Replace(int slot, PlayerHandle gone)
    {
        if (slot < 0) {
            if (m_own == gone) {
                m_own = NewHandle();
            }
            return;
        }
        PlayerHandle fresh = NewHandle();
        // Swaps only if the entry still holds the dead handle. If two threads both find the handle
        // in slot 2 gone, the first one's exchange succeeds; the second one's fails, and it
        // destroys its spare handle instead of overwriting a live one and leaking it.
        if (!g_pool[slot].compare_exchange_strong(gone, fresh)) {
            Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(fresh); });
        }
    }

    void Register(PlayerHandle handle)
    {
        // Two of three registrations are reentrant. Function and tag are always chosen together,
        // which is what CheckTag relies on.
        const bool reentrant = Uniform(0, 2) != 0;
        switch (Uniform(0, 4)) {
        case 0:
            Call("PlayerSetStateCallback", VELQO_R_HANDLE_ONLY, [&] {
                return reentrant ? PlayerSetStateCallback(handle, &ReentrantState, &g_reentrantTag[kState])
                                 : PlayerSetStateCallback(handle, &PassiveState, &g_passiveTag[kState]);
            });
            break;
        case 1:
            Call("PlayerSetPlayTimeCallback", VELQO_R_HANDLE_ONLY, [&] {
                return reentrant
                           ? PlayerSetPlayTimeCallback(handle, &ReentrantPlayTime, &g_reentrantTag[kPlayTime])
                           : PlayerSetPlayTimeCallback(handle, &PassiveTime, &g_passiveTag[kPlayTime]);
            });
            break;
        case 2:
            Call("PlayerSetReadTimeCallback", VELQO_R_HANDLE_ONLY, [&] {
                return reentrant
                           ? PlayerSetReadTimeCallback(handle, &ReentrantReadTime, &g_reentrantTag[kReadTime])
                           : PlayerSetReadTimeCallback(handle, &PassiveTime, &g_passiveTag[kReadTime]);
            });
            break;
        case 3:
            Call("PlayerSetEosCallback", VELQO_R_HANDLE_ONLY, [&] {
                return reentrant ? PlayerSetEosCallback(handle, &ReentrantEos, &g_reentrantTag[kEos])
                                 : PlayerSetEosCallback(handle, &PassiveEos, &g_passiveTag[kEos]);
            });
            break;
        default: // switched off
            // Switching off races with callbacks already on their way, just as changing from one
            // callback to another does.
            Call("PlayerSet*Callback(null)", VELQO_R_HANDLE_ONLY, [&] {
                switch (Uniform(0, 3)) {
                case 0:
                    return PlayerSetStateCallback(handle, nullptr, nullptr);
                case 1:
                    return PlayerSetPlayTimeCallback(handle, nullptr, nullptr);
                case 2:
                    return PlayerSetReadTimeCallback(handle, nullptr, nullptr);
                default:
                    return PlayerSetEosCallback(handle, nullptr, nullptr);
                }
            });
        }
    }

    // Draws one operation and runs it on one target. Operations on that target leave their answer
    // in result, and the test at the end replaces the handle if it proved dead.
    void Step()
    {
        // The tables put values just inside and just outside a limit, such as 128 and 129, next to
        // the extremes of int, where careless arithmetic would overflow.
        static const int kVolumes[] = {INT_MIN, -1, 0, 1, 64, 128, 129, INT_MAX};
        static const int kSizes[] = {INT_MIN, -1, 0, 1, 16, 1024, INT_MAX};
        static const int kBufferings[] = {INT_MIN, -1, 0, 1, 50, 300, 2000, INT_MAX};
        // At most 5 s: a Seek or Play on the stalling source is bounded by the
        // stored time-out, which any of these opens leaves behind (a refused
        // one too), and the watchdog allows 10 s.
        static const int kTimeouts[] = {-1, 0, 2, 5};
        static const int kPositions[] = {INT_MIN, -1000, -1, 0, 1, 100, 2500, 1000000000, INT_MAX};

        int slot = -1;
        PlayerHandle handle = Target(slot);
        // Stays PLAYER_OK for operations that do not use the target or do not report on it, so
        // they cannot cause a replacement.
        int result = PLAYER_OK;
        int out = 0;
        // The limits below are cumulative and their gaps are percentages: 10 open, 12 play, 5
        // pause and so on, down to 10 that just sleep. Changing one share means shifting every
        // limit after it.
        const int op = Uniform(0, 99);
        if (op < 10) {
            // The list must not be empty, or the upper end would be -1.
            const std::string& source =
                m_config.sources[Uniform(0, static_cast<int>(m_config.sources.size()) - 1)];
            if (source == m_config.stallingUrl) {
                // Opened with a short time-out of its own: the stored one may
                // be long, and a stalled source is waited for that long.
                result = Call("PlayerOpenWithTimeout", VELQO_R_OPEN,
                              [&] { return PlayerOpenWithTimeout(handle, source.c_str(), 2); });
            } else if (Uniform(0, 2) == 0) {
                const int timeout = PickOf(kTimeouts);
                result = Call("PlayerOpenWithTimeout", VELQO_R_OPEN,
                              [&] { return PlayerOpenWithTimeout(handle, source.c_str(), timeout); });
            } else {
                result = Call("PlayerOpen", VELQO_R_OPEN, [&] { return PlayerOpen(handle, source.c_str()); });
            }
            g_opens.fetch_add(1, std::memory_order_relaxed);
            if (result == PLAYER_OK) {
                g_opened.fetch_add(1, std::memory_order_relaxed);
            }
        } else if (op < 22) {
            result = Call("PlayerPlay", VELQO_R_TRANSPORT, [&] { return PlayerPlay(handle); });
        } else if (op < 27) {
            result = Call("PlayerPause", VELQO_R_TRANSPORT, [&] { return PlayerPause(handle); });
        } else if (op < 32) {
            result = Call("PlayerStop", VELQO_R_REWIND, [&] { return PlayerStop(handle); });
        } else if (op < 38) {
            // A quarter of the seeks land anywhere from 0 to 8000, which for the sources here may
            // be inside or past the end. The others take an edge value from the table.
            const int position = Uniform(0, 3) == 0 ? Uniform(0, 8000) : PickOf(kPositions);
            result = Call("PlayerSeek", VELQO_R_REWIND, [&] { return PlayerSeek(handle, position); });
        } else if (op < 41) {
            result = Call("PlayerClose", VELQO_R_HANDLE_ONLY, [&] { return PlayerClose(handle); });
        } else if (op < 47) {
            const int value = PickOf(kVolumes);
            switch (Uniform(0, 2)) {
            case 0:
                result = Call("PlayerSetVolume", VELQO_R_HANDLE_ONLY,
                              [&] { return PlayerSetVolume(handle, value); });
                break;
            case 1:
                result = Call("PlayerSetPreloadBufferSize", VELQO_R_HANDLE_ONLY,
                              [&] { return PlayerSetPreloadBufferSize(handle, PickOf(kSizes)); });
                break;
            default:
                result = Call("PlayerSetTimeBuffering", VELQO_R_HANDLE_ONLY,
                              [&] { return PlayerSetTimeBuffering(handle, PickOf(kBufferings)); });
            }
        } else if (op < 62) {
            // One getter call in ten passes null. Nothing can then be written to out, which keeps
            // its initial 0 for the range checks below.
            int* target = Uniform(0, 9) == 0 ? nullptr : &out;
            switch (Uniform(0, 3)) {
            case 0:
                result =
                    Call("PlayerGetState", VELQO_R_GETTER, [&] { return PlayerGetState(handle, target); });
                // The value is judged only after success, since a failed getter need not have
                // written it.
                if (result == PLAYER_OK && (out < PLAYER_STATE_CLOSED || out > PLAYER_STATE_STOPPED)) {
                    Violation("PlayerGetState gave state " + std::to_string(out));
                }
                break;
            case 1:
                result =
                    Call("PlayerGetVolume", VELQO_R_GETTER, [&] { return PlayerGetVolume(handle, target); });
                // The volumes set above reach from INT_MIN to INT_MAX, so this also checks that a
                // value such as 129 does not come back unchanged.
                if (result == PLAYER_OK && (out < 0 || out > 128)) {
                    Violation("PlayerGetVolume gave " + std::to_string(out));
                }
                break;
            case 2:
                result = Call("PlayerGetPlayTime", VELQO_R_GETTER,
                              [&] { return PlayerGetPlayTime(handle, target); });
                break;
            default:
                result = Call("PlayerGetTotalTime", VELQO_R_GETTER,
                              [&] { return PlayerGetTotalTime(handle, target); });
            }
        } else if (op < 77) {
            // Register returns nothing, so a dead handle met here stays in place until a later
            // operation reports it.
            Register(handle);
        } else if (op < 82) {
            // Create a handle of its own, set it up, maybe open it, and
            // destroy it now or at the end.
            PlayerHandle extra = NewHandle();
            // Not in the pool, so no other host thread can reach this handle; only its own
            // callbacks compete with the calls below. Their results are kept out of result, which
            // would otherwise replace the target handle instead.
            Register(extra);
            const bool opened = Uniform(0, 3) == 0;
            if (opened) {
                const std::string& source =
                    m_config.sources[Uniform(0, static_cast<int>(m_config.sources.size()) - 1)];
                Call("PlayerOpenWithTimeout", VELQO_R_OPEN,
                     [&] { return PlayerOpenWithTimeout(extra, source.c_str(), 2); });
                Call("PlayerPlay", VELQO_R_TRANSPORT, [&] { return PlayerPlay(extra); });
            }
            // Only closed ones are kept: an open one would hold the device.
            if (!opened && Uniform(0, 3) == 0 && m_extra.size() < 4) {
                m_extra.push_back(extra);
            } else {
                Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(extra); });
            }
        } else if (op < 87) {
            // Destroy a handle that other threads (and callbacks) may be
            // using at this very moment, and put a new one in its place.
            result =
                Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(handle); });
            // Both outcomes need a new handle: either this call destroyed the old one, or another
            // thread or a callback got there first.
            if (result == PLAYER_OK) {
                result = PLAYER_ERR_HANDLE; // replaced below
            }
        } else if (op < 90) {
            // Handles that are not (or no longer) registered.
            static const uintptr_t kBogus[] = {0, 0x7fffffff, UINTPTR_MAX};
            PlayerHandle bogus = reinterpret_cast<PlayerHandle>(kBogus[Uniform(0, 2)]);
            // PLAYER_ERR_HANDLE is the one answer accepted, and it is not stored in result because
            // the target handle is still good.
            Call("PlayerPlay(bogus)", {PLAYER_ERR_HANDLE}, [&] { return PlayerPlay(bogus); });
            Call("PlayerGetState(bogus)", {PLAYER_ERR_HANDLE}, [&] { return PlayerGetState(bogus, &out); });
            Call("PlayerDestroyHandle(bogus)", {PLAYER_ERR_HANDLE},
                 [&] { return PlayerDestroyHandle(bogus); });
            Call("PlayerCreateHandle(null)", {PLAYER_ERR_STATE}, [&] { return PlayerCreateHandle(nullptr); });
        } else {
            // Let playback run for a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(0, 30)));
        }
        if (result == PLAYER_ERR_HANDLE) {
            Replace(slot, handle);
        }
    }

    // A reference, so the configuration must outlive the thread. RunStress joins every host thread
    // before its local variable goes.
    const StressConfig& m_config;
    // One generator per thread, which needs no lock and makes each thread's draws depend on its
    // seed alone and not on the scheduling.
    std::mt19937 m_random;
    PlayerHandle m_own = nullptr;
    std::vector<PlayerHandle> m_extra;
};

// ---------------------------------------------------------------------------

class Stress : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Short sources end often, so the end of stream races everything else.
        m_shortWav = MakeMedia("short.wav", ToneInput(0.3, 44100), {"-c:a", "pcm_s16le"});
        m_shortMp3 = MakeMedia("short.mp3", ToneInput(0.4, 48000), {"-c:a", "libmp3lame"});
        // A fatal failure in SetUp makes the framework skip the test body, so RunStress does not
        // start without its media.
        ASSERT_FALSE(m_shortWav.empty());
        ASSERT_FALSE(m_shortMp3.empty());
    }

    void RunStress(const char* driver)
    {
        // The mask keeps the default seed positive in a long of any width, so the printed number
        // can be passed back as it is. Repeating a seed repeats the host threads' draws, not the
        // way the threads interleave.
        const uint32_t seed = static_cast<uint32_t>(
            EnvInt("VELQO_STRESS_SEED", static_cast<long>(std::random_device()() & 0x7fffffff)));
        const long seconds = EnvInt("VELQO_STRESS_SECONDS", 5);
        // At least two threads, as the pool is not shared with fewer.
        const int threads = static_cast<int>(std::max(2L, EnvInt("VELQO_STRESS_THREADS", 8)));
        // Has to stay well above the longest time-out in kTimeouts, 5 s, or a slow but correct
        // call would be reported as a hang. Sanitizers slow everything down, hence the larger
        // bound.
        const auto callLimit = std::chrono::seconds(kSanitized ? 30 : 10);
        std::printf("stress seed %u (%s driver, %d threads, %ld s); repeat with VELQO_STRESS_SEED=%u\n", seed,
                    driver, threads, seconds, seed);
        std::fflush(stdout);
        RecordProperty("seed", std::to_string(seed));

        // Both servers live until the end of the function, so their addresses stay valid for every
        // thread that may open them.
        LoopbackHttpServer server(HttpServerMode::ServeFile(m_shortWav));
        // Stalls 2.8 s into the 6 s source, so that it opens and then goes silent.
        LoopbackHttpServer stalling(
            HttpServerMode::StallAfterBytes(FixturePath("tone_s16_44100_stereo.wav"), 500000));

        StressConfig config;
        // The short wave file is listed twice and also served over HTTP, so 3 of the 16 entries
        // play it and ends of stream are frequent.
        config.sources = {
            m_shortWav,
            m_shortMp3,
            m_shortWav,
            FixturePath("mono_22050.flac"),
            FixturePath("tone.ogg"),
            FixturePath("tone.opus"),
            FixturePath("tone_aac.m4a"),
            FixturePath("tone_f32_planar.wv"),
            FixturePath("surround_51.ac3"),
            FixturePath("video_then_audio.mkv"),
            FixturePath("tone_nodur.nut"),
            FixturePath("empty.bin"),
            FixturePath("video_only.mkv"),
            ScratchPath("missing.wav"),
            server.Url(),
            stalling.Url(),
        };
        config.stallingUrl = stalling.Url();

        for (auto& slot : g_pool) {
            slot = NewHandle();
        }

        std::atomic<bool> watching{true};
        // Refers to local variables, so it has to be joined before the function returns.
        std::thread watchdog([&] {
            while (watching.load(std::memory_order_relaxed)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Taken before the slots are read. A call that starts during the scan is later
                // than this, gives a negative difference and cannot look overdue.
                const int64_t now = NowNs();
                for (int index = 0; index < kSlots; ++index) {
                    const int64_t since = g_slots[index].sinceNs.load(std::memory_order_relaxed);
                    if (since != 0 && now - since > std::chrono::nanoseconds(callLimit).count()) {
                        std::fprintf(stderr,
                                     "\nHANG: %s (innermost %s) has not returned for %lld s; seed %u\n",
                                     g_slots[index].name.load(std::memory_order_relaxed),
                                     g_slots[index].innermost.load(std::memory_order_relaxed),
                                     static_cast<long long>(callLimit.count()), seed);
                        // A deadlock usually involves more than one thread, so the other calls in
                        // flight are listed to show what the hung one may be waiting for.
                        for (int other = 0; other < kSlots; ++other) {
                            const int64_t started = g_slots[other].sinceNs.load(std::memory_order_relaxed);
                            if (other != index && started != 0) {
                                std::fprintf(stderr, "  also in flight for %.1f s: %s (innermost %s)\n",
                                             static_cast<double>(now - started) / 1e9,
                                             g_slots[other].name.load(std::memory_order_relaxed),
                                             g_slots[other].innermost.load(std::memory_order_relaxed));
                            }
                        }
                        std::fflush(stderr);
                        // A hung thread cannot be joined, so ending the process is the only way
                        // out, and it may leave a core dump of all the stacks.
                        std::abort();
                    }
                }
            }
        });

        // Set once everything is prepared, so creating the media, servers and handles does not use
        // up the stress time.
        config.end = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> hosts;
        for (int index = 0; index < threads; ++index) {
            hosts.emplace_back([&config, seed, index] {
                // The index is captured by value because the loop changes it. With seed 1000 the
                // first three threads get 1000, 8919 and 16838, and wrapping round is well defined
                // for unsigned numbers.
                HostThread host(config, seed + 7919u * static_cast<uint32_t>(index));
                host.Run();
            });
        }
        // Has to come before the pool is emptied, because a running thread could still put a fresh
        // handle into an entry already cleared.
        for (auto& host : hosts) {
            host.join();
        }
        for (auto& slot : g_pool) {
            // The entry may hold a handle that a callback has destroyed since, so
            // PLAYER_ERR_HANDLE is acceptable here as well.
            const PlayerHandle handle = slot.exchange(nullptr);
            Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(handle); });
        }
        // End-of-stream threads may still be on their way into a callback.
        WaitUntil([] { return g_callbacksRunning.load(std::memory_order_relaxed) == 0; },
                  std::chrono::seconds(5));

        std::printf("%ld calls, %ld opens of which %ld succeeded\n", g_calls.load(), g_opens.load(),
                    g_opened.load());
        std::printf("callbacks: %ld state, %ld play time, %ld read time, %ld end of stream\n",
                    g_callbackCount[kState].load(), g_callbackCount[kPlayTime].load(),
                    g_callbackCount[kReadTime].load(), g_callbackCount[kEos].load());

        // Afterwards the library still works: the device is free and a
        // source plays to its end.
        {
            PlayerHandle after = NewHandle();
            Recorder& events = NewRecorder();
            events.Attach(after);
            PlayerSetTimeBuffering(after, 0);
            // The checks up to the join must stay non-fatal. An ASSERT would return from the
            // function with the watchdog still joinable, and destroying such a thread ends the
            // program.
            EXPECT_EQ(Call("PlayerOpen", VELQO_R_OPEN, [&] { return PlayerOpen(after, m_shortWav.c_str()); }),
                      PLAYER_OK)
                << "the device is free and the library still opens sources";
            EXPECT_EQ(PlayerPlay(after), PLAYER_OK);
            // The source lasts 0.3 s, so 20 s leaves ample room for a slow machine.
            EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(20)));
            EXPECT_EQ(
                Call("PlayerDestroyHandle", VELQO_R_HANDLE_ONLY, [&] { return PlayerDestroyHandle(after); }),
                PLAYER_OK);
        }
        // Cleared after the playback check so that the opening and destroying there are watched
        // too. The watchdog notices after its current sleep, within about 100 ms.
        watching = false;
        watchdog.join();

        // Host threads are done, but a library thread inside a callback could still record a
        // violation, so the texts are read under the lock.
        std::lock_guard<std::mutex> hold(g_violationMutex);
        EXPECT_EQ(g_violations.load(), 0) << "seed " << seed;
        for (const auto& text : g_violationTexts) {
            ADD_FAILURE() << text << " (seed " << seed << ")";
        }
    }

    std::string m_shortWav;
    std::string m_shortMp3;
};

TEST_F(Stress, PacedDummyDriver)
{
    // The driver is chosen before RunStress creates its first handle. The name passed on is used
    // in the printed line and does not select anything.
    UseDummyAudio();
    RunStress("dummy");
}

TEST_F(Stress, UnpacedDiskDriver)
{
    // The same run with the audio written to the null device, so nothing is kept however much is
    // played.
    UseDiskAudio("/dev/null");
    RunStress("disk");
}

} // namespace
} // namespace velqo_test
