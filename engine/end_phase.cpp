#include "engine/end_phase.h"

namespace {

struct EndMove {
    EndPhase from;
    EndEvent event;
    EndPhase to;
};

constexpr EndMove kEndMoves[] = {
    {EndPhase::Playing, EndEvent::ReadEnd, EndPhase::EndRead},
    {EndPhase::EndRead, EndEvent::MarkerQueued, EndPhase::EndQueued},
    {EndPhase::EndQueued, EndEvent::MarkerTakenBack, EndPhase::EndRead},
    {EndPhase::EndQueued, EndEvent::PlayOut, EndPhase::PlayedOut},
    {EndPhase::PlayedOut, EndEvent::Finish, EndPhase::Told},
    {EndPhase::PlayedOut, EndEvent::TakeBack, EndPhase::TakingBack},
    {EndPhase::TakingBack, EndEvent::TakenBack, EndPhase::Playing},
    {EndPhase::TakingBack, EndEvent::TakeBackFailed, EndPhase::PlayedOut},
    // A played-out end is not repositioned away: it is finished by the
    // reader or taken back, whichever comes first, and told once.
    {EndPhase::EndRead, EndEvent::Reposition, EndPhase::Playing},
    {EndPhase::EndQueued, EndEvent::Reposition, EndPhase::Playing},
    {EndPhase::Told, EndEvent::Reposition, EndPhase::Playing},
};

} // namespace

bool NextEndPhase(EndPhase from, EndEvent event, EndPhase& to)
{
    for (const EndMove& move : kEndMoves) {
        if (move.from == from && move.event == event) {
            to = move.to;
            return true;
        }
    }
    return false;
}

bool EndOfStreamPhase::Move(EndEvent event)
{
    EndPhase from = m_phase.load();
    EndPhase to = from;
    // A failed exchange reloads from: the event is looked up again for the
    // phase another thread moved to meanwhile.
    do {
        if (!NextEndPhase(from, event, to)) {
            return false;
        }
    } while (!m_phase.compare_exchange_weak(from, to));
    return true;
}
