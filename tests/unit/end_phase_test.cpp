/*
 * Checks the state machine for a stream's end against a hand-written table of allowed moves,
 * trying each listed phase with each listed event. The free function NextEndPhase and the
 * EndOfStreamPhase object are held to the same table; the object is first driven to its starting
 * phase through allowed events. A last test lets two threads compete for one object to show that
 * rival moves out of PlayedOut cannot both succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/end_phase.h"

namespace {

// The loops below cover only what this list and kEvents name, so a new enumerator goes untested
// until it is added here.
constexpr EndPhase kPhases[] = {EndPhase::Playing,   EndPhase::EndRead,    EndPhase::EndQueued,
                                EndPhase::PlayedOut, EndPhase::TakingBack, EndPhase::Told};
constexpr EndEvent kEvents[] = {EndEvent::ReadEnd,   EndEvent::MarkerQueued,   EndEvent::MarkerTakenBack,
                                EndEvent::PlayOut,   EndEvent::Finish,         EndEvent::TakeBack,
                                EndEvent::TakenBack, EndEvent::TakeBackFailed, EndEvent::Reposition};

// Every move the end may make; every other pair of phase and event is
// refused.
struct Row {
    EndPhase from;
    EndEvent event;
    EndPhase to;
};
// A pair of phase and event may appear only once, since the lookup stops at the first match.
// Reposition has no row from PlayedOut or TakingBack, so the tests expect it to be refused there.
constexpr Row kAllowed[] = {
    {EndPhase::Playing, EndEvent::ReadEnd, EndPhase::EndRead},
    {EndPhase::EndRead, EndEvent::MarkerQueued, EndPhase::EndQueued},
    {EndPhase::EndQueued, EndEvent::MarkerTakenBack, EndPhase::EndRead},
    {EndPhase::EndQueued, EndEvent::PlayOut, EndPhase::PlayedOut},
    {EndPhase::PlayedOut, EndEvent::Finish, EndPhase::Told},
    {EndPhase::PlayedOut, EndEvent::TakeBack, EndPhase::TakingBack},
    {EndPhase::TakingBack, EndEvent::TakenBack, EndPhase::Playing},
    {EndPhase::TakingBack, EndEvent::TakeBackFailed, EndPhase::PlayedOut},
    {EndPhase::EndRead, EndEvent::Reposition, EndPhase::Playing},
    {EndPhase::EndQueued, EndEvent::Reposition, EndPhase::Playing},
    {EndPhase::Told, EndEvent::Reposition, EndPhase::Playing},
};

// Null means the move is refused; otherwise the pointer leads into the static table and stays
// valid.
const Row* AllowedRow(EndPhase from, EndEvent event)
{
    for (const Row& row : kAllowed) {
        if (row.from == from && row.event == event) {
            return &row;
        }
    }
    return nullptr;
}

// The allowed events that lead from Playing to phase.
std::vector<EndEvent> PathTo(EndPhase phase)
{
    switch (phase) {
    case EndPhase::Playing:
        return {};
    case EndPhase::EndRead:
        return {EndEvent::ReadEnd};
    case EndPhase::EndQueued:
        return {EndEvent::ReadEnd, EndEvent::MarkerQueued};
    case EndPhase::PlayedOut:
        return {EndEvent::ReadEnd, EndEvent::MarkerQueued, EndEvent::PlayOut};
    case EndPhase::TakingBack:
        return {EndEvent::ReadEnd, EndEvent::MarkerQueued, EndEvent::PlayOut, EndEvent::TakeBack};
    case EndPhase::Told:
        return {EndEvent::ReadEnd, EndEvent::MarkerQueued, EndEvent::PlayOut, EndEvent::Finish};
    }
    return {};
}

// Moves a fresh phase along allowed events until it stands at phase.
void Reach(EndOfStreamPhase& end, EndPhase phase)
{
    for (const EndEvent event : PathTo(phase)) {
        // A failed ASSERT leaves only this function, so callers wrap Reach in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(end.Move(event));
    }
    ASSERT_EQ(end.Phase(), phase);
}

TEST(EndPhase, EveryPhaseAndEventMovesAsTheTableSaysOrIsRefused)
{
    for (const EndPhase from : kPhases) {
        for (const EndEvent event : kEvents) {
            SCOPED_TRACE(testing::Message()
                         << "from " << static_cast<int>(from) << ", event " << static_cast<int>(event));
            const Row* row = AllowedRow(from, event);
            // Compared only when a row exists, so what a refusal leaves in it is not checked.
            EndPhase to = from;
            EXPECT_EQ(NextEndPhase(from, event, to), row != nullptr);
            EndOfStreamPhase end;
            ASSERT_NO_FATAL_FAILURE(Reach(end, from));
            EXPECT_EQ(end.Move(event), row != nullptr);
            EXPECT_EQ(end.Phase(), row != nullptr ? row->to : from) << "a refused event changes nothing";
            if (row != nullptr) {
                EXPECT_EQ(to, row->to);
            }
        }
    }
}

TEST(EndPhase, ForgetReturnsToPlayingFromAnyPhase)
{
    for (const EndPhase from : kPhases) {
        EndOfStreamPhase end;
        ASSERT_NO_FATAL_FAILURE(Reach(end, from));
        end.Forget();
        EXPECT_TRUE(end.Is(EndPhase::Playing));
    }
}

// The reader finishing a played-out end and a Play taking it back race for
// it: exactly one of them wins, so that the host is told once.
TEST(EndPhase, AFinishAndATakeBackRacingForTheEndHaveOneWinner)
{
    // One round may run the threads one after the other; many rounds give the moves a chance to
    // overlap.
    for (int round = 0; round < 2000; ++round) {
        EndOfStreamPhase end;
        ASSERT_NO_FATAL_FAILURE(Reach(end, EndPhase::PlayedOut));
        std::atomic<bool> go{false};
        // Plain bools suffice: each is written by one thread and read only after both joins.
        bool finished = false;
        bool takenBack = false;
        std::thread reader([&] {
            while (!go) {
            }
            finished = end.Move(EndEvent::Finish);
        });
        std::thread host([&] {
            while (!go) {
            }
            takenBack = end.Move(EndEvent::TakeBack);
        });
        go = true;
        reader.join();
        host.join();
        // Whichever move comes second must fail: after Finish the phase is Told, which has no row
        // for TakeBack, and after TakeBack it is TakingBack, which has none for Finish.
        ASSERT_NE(finished, takenBack) << "round " << round;
        EXPECT_EQ(end.Phase(), finished ? EndPhase::Told : EndPhase::TakingBack);
    }
}

} // namespace
