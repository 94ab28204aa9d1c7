/*
 * Keeps a stack of running operations for each thread, linked through the scopes themselves, and
 * answers FFmpeg's polling from the innermost scope of the token asked about. Other threads change
 * only atomics, which the scope reads when it is asked, noting the reasons in its own bits. Scopes
 * on a thread must end in the reverse order of their making, since each puts back the one it
 * found.
 */
#include "engine/cancel_token.h"

namespace {

// The scope the thread is in now, innermost first through m_enclosing.
thread_local CancelScope* t_currentScope = nullptr;

} // namespace

CancelToken::CutOff::CutOff(CancelToken& token, CancelTarget target) : m_count(token.CutOffCount(target))
{
    ++m_count;
}

CancelToken::CutOff::~CutOff()
{
    --m_count;
}

int CancelToken::InterruptCallback(void* token)
{
    auto& self = *static_cast<CancelToken*>(token);
    CancelScope* current = CancelScope::CurrentOf(self);
    const bool cancelled = current != nullptr ? current->Cancelled() : self.CancelledForGood();
    return cancelled ? 1 : 0;
}

bool CancelToken::CurrentDeadlinePassed()
{
    CancelScope* current = CancelScope::CurrentOf(*this);
    return current != nullptr && current->DeadlinePassed();
}

CancelScope::CancelScope(CancelToken& token, CancelTarget target, int64_t deadline,
                         const std::atomic<bool>* withdrawn)
    : m_token(token), m_target(target), m_deadline(deadline), m_withdrawn(withdrawn),
      m_enclosing(t_currentScope)
{
    t_currentScope = this;
}

CancelScope::~CancelScope()
{
    t_currentScope = m_enclosing;
}

CancelScope* CancelScope::CurrentOf(const CancelToken& token)
{
    // Scopes of other tokens are stepped over, so an operation nested in another player's still
    // finds its own.
    for (CancelScope* scope = t_currentScope; scope != nullptr; scope = scope->m_enclosing) {
        if (&scope->m_token == &token) {
            return scope;
        }
    }
    return nullptr;
}

bool CancelScope::Cancelled()
{
    const bool destroying = m_token.CancelledForGood();
    const bool cutOff = m_token.CutOffNow(m_target) || (m_withdrawn != nullptr && m_withdrawn->load());
    if (destroying || cutOff) {
        // Bits are added, never cleared: a deadline noted earlier (4) and a cut-off now (2) leave
        // 6.
        m_stoppedBy.m_bits |= static_cast<uint8_t>((destroying ? CancelReasons::kDestroying : 0) |
                                                   (cutOff ? CancelReasons::kCutOff : 0));
        return true;
    }
    return DeadlinePassed();
}

bool CancelScope::DeadlinePassed()
{
    // With a deadline of 1000, a reading of 1000 still runs on and 1001 cancels.
    if (m_deadline == kNoDeadline || m_token.m_clock() <= m_deadline) {
        return false;
    }
    m_stoppedBy.m_bits |= CancelReasons::kDeadlinePassed;
    return true;
}
