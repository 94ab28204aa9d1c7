/*
 * Checks when work under a cancel token must stop: for good, by a cut-off of its target, or by a
 * deadline. Each test builds a token on a hand-moved clock, opens a scope for one target, applies
 * a cancellation, then asks the token or the scope. Asking is what records reasons in the scope,
 * so a test has to ask before it reads StoppedBy. The clock is shared by the tests and never set
 * back, which is why deadlines are given relative to its present value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "engine/cancel_token.h"

namespace {

// The tokens under test read this clock, which only the test moves.
int64_t g_nowMs = 1000;
int64_t TestClock()
{
    return g_nowMs;
}

constexpr std::nullopt_t kNoDeadline = std::nullopt;

// One row of the table: the setup first, then the expected answer and reasons. The target of
// cutOff may differ from scope, to show that a cut-off reaches only its own target. A negative
// deadlineAfterMs has passed before the clock moves.
struct ScopeCase {
    const char* what;
    CancelTarget scope;
    std::optional<int64_t> deadlineAfterMs;
    bool destroyed;
    std::optional<CancelTarget> cutOff;
    int64_t clockMovesMs;
    bool cancelled;
    bool byDestroying;
    bool byCutOff;
    bool byDeadline;
};

// Each case: a scope, what cancels meanwhile, then the interrupt callback's
// answer and the reasons the scope noted.
TEST(CancelToken, AScopeIsCancelledByItsTokenItsTargetsCutOffOrItsDeadline)
{
    using T = CancelTarget;
    // A deadline cancels only once the clock is beyond it: with 100 ms allowed, a move of 100 does
    // not cancel and 101 does. Destruction and a cut-off are noted together when both hold, but
    // the deadline is noted only when neither does, as the last two rows show with 60 ms gone of
    // 50.
    const ScopeCase cases[] = {
        {"nothing cancels", T::TransportHolder, kNoDeadline, false, std::nullopt, 10000, false, false, false,
         false},
        {"deadline reached, not passed", T::TransportHolder, 100, false, std::nullopt, 100, false, false,
         false, false},
        {"deadline passed", T::TransportHolder, 100, false, std::nullopt, 101, true, false, false, true},
        {"deadline already passed", T::Reader, -1, false, std::nullopt, 0, true, false, false, true},
        {"deadline of 0 ms, the clock unmoved", T::TransportHolder, 0, false, std::nullopt, 0, false, false,
         false, false},
        {"deadline of 0 ms, the clock moved on", T::TransportHolder, 0, false, std::nullopt, 1, true, false,
         false, true},
        {"holder cut off", T::TransportHolder, kNoDeadline, false, T::TransportHolder, 0, true, false, true,
         false},
        {"reader cut off", T::Reader, kNoDeadline, false, T::Reader, 0, true, false, true, false},
        {"the reader's cut-off spares the holder", T::TransportHolder, kNoDeadline, false, T::Reader, 0,
         false, false, false, false},
        {"the holder's cut-off spares the reader", T::Reader, kNoDeadline, false, T::TransportHolder, 0,
         false, false, false, false},
        {"destroyed: the holder", T::TransportHolder, kNoDeadline, true, std::nullopt, 0, true, true, false,
         false},
        {"destroyed: the reader", T::Reader, kNoDeadline, true, std::nullopt, 0, true, true, false, false},
        {"destroyed and cut off", T::Reader, kNoDeadline, true, T::Reader, 0, true, true, true, false},
        {"a cut-off comes before the deadline", T::TransportHolder, 50, false, T::TransportHolder, 60, true,
         false, true, false},
        {"destruction comes before the deadline", T::Reader, 50, true, std::nullopt, 60, true, true, false,
         false},
    };
    for (const ScopeCase& c : cases) {
        CancelToken token(&TestClock);
        if (c.destroyed) {
            token.CancelForGood();
        }
        // The guard must live until the question is asked, since the cut-off ends with it; the
        // optional keeps it alive beyond the if block.
        std::optional<CancelToken::CutOff> cutOff;
        if (c.cutOff) {
            cutOff.emplace(token, *c.cutOff);
        }
        CancelScope scope(token, c.scope,
                          c.deadlineAfterMs ? token.DeadlineAfterMs(*c.deadlineAfterMs)
                                            : CancelScope::kNoDeadline);
        EXPECT_FALSE(scope.StoppedBy().Any()) << c.what << ": nothing noted before a question";
        // Moved only after the deadline was computed, so clockMovesMs counts from the same moment
        // as deadlineAfterMs.
        g_nowMs += c.clockMovesMs;
        // The callback is handed the token, not the scope, yet its answer follows the open scope's
        // target and deadline.
        EXPECT_EQ(CancelToken::InterruptCallback(&token), c.cancelled ? 1 : 0) << c.what;
        const CancelReasons stoppedBy = scope.StoppedBy();
        EXPECT_EQ(stoppedBy.Any(), c.cancelled) << c.what;
        EXPECT_EQ(stoppedBy.Destroying(), c.byDestroying) << c.what;
        EXPECT_EQ(stoppedBy.CutOff(), c.byCutOff) << c.what;
        EXPECT_EQ(stoppedBy.DeadlinePassed(), c.byDeadline) << c.what;
    }
}

TEST(CancelToken, ACutOffLastsWhileItsGuardLivesAndGuardsCount)
{
    CancelToken token(&TestClock);
    // Held in an optional so that reset can end this cut-off in mid-test, after the nested one has
    // gone.
    std::optional<CancelToken::CutOff> first(std::in_place, token, CancelTarget::Reader);
    {
        const CancelToken::CutOff second(token, CancelTarget::Reader);
        EXPECT_TRUE(token.CutOffNow(CancelTarget::Reader));
    }
    EXPECT_TRUE(token.CutOffNow(CancelTarget::Reader)) << "one cut-off still waits";
    EXPECT_FALSE(token.CutOffNow(CancelTarget::TransportHolder));
    {
        CancelScope reading(token, CancelTarget::Reader);
        // A scope opened after the cut-off began is cancelled all the same.
        EXPECT_EQ(CancelToken::InterruptCallback(&token), 1);
    }
    first.reset();
    EXPECT_FALSE(token.CutOffNow(CancelTarget::Reader));
    CancelScope reading(token, CancelTarget::Reader);
    EXPECT_EQ(CancelToken::InterruptCallback(&token), 0) << "nothing of the cut-off outlives it";
    EXPECT_FALSE(reading.StoppedBy().Any());
}

TEST(CancelToken, WithoutAScopeOnlyTheDestructionCancels)
{
    CancelToken token(&TestClock);
    {
        CancelScope seeking(token, CancelTarget::TransportHolder, token.DeadlineAfterMs(-1));
        EXPECT_EQ(CancelToken::InterruptCallback(&token), 1);
    }
    const CancelToken::CutOff cutOff(token, CancelTarget::TransportHolder);
    // The cut-off still stands here, but with no scope open there is no target for it to match.
    EXPECT_EQ(CancelToken::InterruptCallback(&token), 0) << "a passed deadline ends with its scope";
    EXPECT_FALSE(token.CurrentDeadlinePassed());
    token.CancelForGood();
    EXPECT_EQ(CancelToken::InterruptCallback(&token), 1);
    EXPECT_TRUE(token.CancelledForGood());
}

TEST(CancelToken, TheReasonsOfEveryQuestionAddUp)
{
    CancelToken token(&TestClock);
    CancelScope seeking(token, CancelTarget::TransportHolder, token.DeadlineAfterMs(20));
    EXPECT_FALSE(seeking.Cancelled());
    g_nowMs += 21;
    EXPECT_TRUE(seeking.Cancelled());
    {
        const CancelToken::CutOff cutOff(token, CancelTarget::TransportHolder);
        EXPECT_TRUE(seeking.Cancelled());
    }
    // By now the inner cut-off has ended, so both reasons come from the record: the deadline from
    // the question at 21 ms, the cut-off from the one asked inside the block.
    EXPECT_TRUE(seeking.StoppedBy().DeadlinePassed());
    EXPECT_TRUE(seeking.StoppedBy().CutOff());
    EXPECT_FALSE(seeking.StoppedBy().Destroying());
}

TEST(CancelToken, TheCurrentDeadlineIsAskedAloneOfTheCutOffs)
{
    CancelToken token(&TestClock);
    CancelScope reading(token, CancelTarget::Reader, token.DeadlineAfterMs(5));
    const CancelToken::CutOff cutOff(token, CancelTarget::Reader);
    EXPECT_FALSE(token.CurrentDeadlinePassed()) << "cut off, but not overdue";
    g_nowMs += 6;
    EXPECT_TRUE(token.CurrentDeadlinePassed());
    // CurrentDeadlinePassed counts as a question too: its true answer left the deadline noted in
    // the open scope.
    EXPECT_TRUE(reading.StoppedBy().DeadlinePassed());
    EXPECT_FALSE(reading.StoppedBy().CutOff()) << "only what a question answered is noted";
}

} // namespace
