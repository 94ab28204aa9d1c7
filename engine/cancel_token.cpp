#include "engine/cancel_token.h"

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
    CancelScope* current = self.m_current.load();
    const bool cancelled = current != nullptr ? current->Cancelled() : self.CancelledForGood();
    return cancelled ? 1 : 0;
}

bool CancelToken::CurrentDeadlinePassed()
{
    CancelScope* current = m_current.load();
    return current != nullptr && current->DeadlinePassed();
}

CancelScope::CancelScope(CancelToken& token, CancelTarget target, int64_t deadline)
    : m_token(token), m_target(target), m_deadline(deadline)
{
    m_token.m_current = this;
}

CancelScope::~CancelScope()
{
    m_token.m_current = nullptr;
}

bool CancelScope::Cancelled()
{
    const bool destroying = m_token.CancelledForGood();
    const bool cutOff = m_token.CutOffNow(m_target);
    if (destroying || cutOff) {
        m_stoppedBy.m_bits |= static_cast<uint8_t>((destroying ? CancelReasons::kDestroying : 0) |
                                                   (cutOff ? CancelReasons::kCutOff : 0));
        return true;
    }
    return DeadlinePassed();
}

bool CancelScope::DeadlinePassed()
{
    if (m_deadline == kNoDeadline || m_token.m_clock() <= m_deadline) {
        return false;
    }
    m_stoppedBy.m_bits |= CancelReasons::kDeadlinePassed;
    return true;
}
