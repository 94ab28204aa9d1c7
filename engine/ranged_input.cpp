#include "engine/ranged_input.h"

#include <atomic>

#include "engine/player_context.h"
#include "engine/thread_role.h"

namespace {

// FFmpeg's read of a URL's protocol: the same function for every input
// opened by URL.
std::atomic<ReaderThread::ProtocolRead> g_protocolRead{nullptr};

int ReadRidingOutBreaks(void* protocol, uint8_t* buffer, int size)
{
    const ReaderThread::ProtocolRead read = g_protocolRead.load();
    CPlayerContext* player = ReaderThreadPlayer();
    if (player == nullptr) {
        return read(protocol, buffer, size);
    }
    return player->m_reader.ReadThroughBreaks(read, protocol, buffer, size);
}

} // namespace

void RideOutBreaksOf(AVIOContext& input)
{
    ReaderThread::ProtocolRead expected = nullptr;
    if (input.read_packet == nullptr || input.read_packet == &ReadRidingOutBreaks ||
        (!g_protocolRead.compare_exchange_strong(expected, input.read_packet) &&
         expected != input.read_packet)) {
        return; // an input read some other way is left as it is
    }
    input.read_packet = &ReadRidingOutBreaks;
}
