#include "engine/ranged_input.h"

#include <algorithm>
#include <atomic>

#include "engine/player_context.h"
#include "engine/thread_role.h"
#include "platform/clock.h"
#include "platform/condition.h"
#include "platform/lock.h"

namespace {

// FFmpeg's read of a URL's protocol: the same function for every input
// opened by URL.
std::atomic<ReaderThread::ProtocolRead> g_protocolRead{nullptr};

// The waits before the opening's read is made again, one step further for
// each attempt; the opening's interrupt is asked every slice of them, as
// FFmpeg's own waits do.
constexpr int kOpeningBackoffMs[] = {250, 500, 1000, 2000};
constexpr int kOpeningBackoffSteps =
    static_cast<int>(sizeof(kOpeningBackoffMs) / sizeof(kOpeningBackoffMs[0]));
constexpr int kInterruptSliceMs = 100;

// The opening on this thread, between Begin and End: the input it rides
// out breaks of (its protocol's handle), and what tells it to stop.
struct Opening {
    bool active = false;
    void* protocol = nullptr;
    // Some of the body came: a break after that is an outage to ride out,
    // while a server that never sends a byte fails the open as it did.
    bool bodyBegun = false;
    AVIOInterruptCB interrupt{nullptr, nullptr};
};
thread_local Opening t_opening;

int ReadRidingOutBreaks(void* protocol, uint8_t* buffer, int size)
{
    const ReaderThread::ProtocolRead read = g_protocolRead.load();
    CPlayerContext* player = ReaderThreadPlayer();
    if (player == nullptr) {
        return read(protocol, buffer, size);
    }
    return player->m_reader.ReadThroughBreaks(read, protocol, buffer, size);
}

bool OpeningRidesOutBreaksOf(void* protocol)
{
    return t_opening.active && t_opening.protocol == protocol;
}

bool OpeningToldToStop()
{
    const AVIOInterruptCB& interrupt = t_opening.interrupt;
    return interrupt.callback == nullptr || interrupt.callback(interrupt.opaque) != 0;
}

// Waits the given time, unless the opening is told to stop first (false).
// Nothing wakes the condition: the interrupt is a question, asked each slice.
bool OpeningWaited(int milliseconds)
{
    static PlatformLock lock;
    static PlatformCondition never;
    const int32_t start = WallClockMilliseconds();
    for (;;) {
        if (OpeningToldToStop()) {
            return false;
        }
        const auto waited = static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                                 static_cast<uint32_t>(start));
        if (waited >= milliseconds) {
            return true;
        }
        ScopedLock<PlatformLock> hold(lock);
        never.WaitFor(lock, std::min(kInterruptSliceMs, milliseconds - waited));
    }
}

int ReadRidingOutBreaksWhileOpening(void* protocol, uint8_t* buffer, int size)
{
    const ReaderThread::ProtocolRead read = g_protocolRead.load();
    const bool ridesOut = OpeningRidesOutBreaksOf(protocol);
    for (int step = 0;; ++step) {
        const int result = read(protocol, buffer, size);
        if (ridesOut && result > 0) {
            t_opening.bodyBegun = true;
        }
        if (result >= 0 || result == AVERROR_EOF || result == AVERROR_EXIT || !ridesOut ||
            !t_opening.bodyBegun ||
            !OpeningWaited(kOpeningBackoffMs[std::min(step, kOpeningBackoffSteps - 1)])) {
            return result;
        }
    }
}

// True when input reads straight from its URL's protocol (noted as the
// protocol read on first use) or through one of the readers here.
bool ReadsFromItsProtocol(const AVIOContext& input)
{
    if (input.read_packet == nullptr) {
        return false;
    }
    if (input.read_packet == &ReadRidingOutBreaks || input.read_packet == &ReadRidingOutBreaksWhileOpening) {
        return true;
    }
    ReaderThread::ProtocolRead expected = nullptr;
    return g_protocolRead.compare_exchange_strong(expected, input.read_packet) ||
           expected == input.read_packet;
}

} // namespace

void RideOutBreaksOf(AVIOContext& input)
{
    if (ReadsFromItsProtocol(input)) {
        input.read_packet = &ReadRidingOutBreaks;
    } // an input read some other way is left as it is
}

void BeginOpeningThatRidesOutBreaks()
{
    t_opening = Opening{};
    t_opening.active = true;
}

void OpenedForReading(AVIOContext& input, const AVIOInterruptCB& interrupt)
{
    if (!t_opening.active || t_opening.protocol != nullptr || (input.seekable & AVIO_SEEKABLE_NORMAL) == 0 ||
        avio_size(&input) <= 0 || input.read_packet == &ReadRidingOutBreaks || !ReadsFromItsProtocol(input)) {
        return;
    }
    t_opening.protocol = input.opaque;
    t_opening.interrupt = interrupt;
    input.read_packet = &ReadRidingOutBreaksWhileOpening;
}

void EndOpeningThatRidesOutBreaks()
{
    t_opening = Opening{};
}
