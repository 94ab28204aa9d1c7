#include "engine/end_of_stream.h"

#include <new>

#include "engine/player_context.h"
#include "engine/transport_guard.h"
#include "engine/library_thread.h"

void EosThreadProc(void* argument)
{
    auto* notice = static_cast<EosNotice*>(argument);
    if (notice->m_eosCallback != nullptr) {
        notice->m_eosCallback(notice->m_playerHandle, notice->m_eosUserData);
    }
    delete notice;
}

bool RunEndOfStream(CPlayerContext& player)
{
    TransportGuard guard(player);
    if (!guard.Held()) {
        return false;
    }
    player.m_eosPending = false;
    if (player.m_packetQueue.FlushCount() != player.m_eosFlushCount) {
        return true;
    }
    player.Stop();

    const auto callback = player.m_eosCallback.Get();
    auto* notice = new (std::nothrow)
        EosNotice{callback.function, player.m_playerHandle.load(), callback.userData};
    if (notice != nullptr && !StartLibraryThread(&EosThreadProc, notice)) {
        delete notice;
    }
    return false;
}
