#include "audio/device_service.h"

#include "platform/library_thread.h"

bool DeviceService::Start(HandOvers handOvers)
{
    if (m_stopping.load()) {
        return false;
    }
    if (m_running) {
        return true;
    }
    m_handOvers = handOvers;
    m_running = StartLibraryThread(&Serve, this);
    return m_running;
}

void DeviceService::Wake()
{
    m_wake.Post();
}

bool DeviceService::HandOver(WorkerProc proc, void* argument)
{
    int expected = kSlotFree;
    if (!m_jobSlot.compare_exchange_strong(expected, kSlotWriting)) {
        return false;
    }
    m_jobProc = proc;
    m_jobArgument = argument;
    m_jobSlot.store(kSlotReady);
    Wake();
    return true;
}

void DeviceService::Stop()
{
    m_stopping = true;
    if (m_running) {
        Wake();
    }
}

void DeviceService::TakeJob()
{
    if (m_jobSlot.load() != kSlotReady) {
        return;
    }
    const WorkerProc proc = m_jobProc;
    void* const argument = m_jobArgument;
    m_jobSlot.store(kSlotFree);
    proc(argument);
}

// Service thread: each post is one wake-up; a wake-up finds whatever was
// posted since the last, so that a post it already served costs one more
// look at nothing.
void DeviceService::Serve(void* argument)
{
    auto* const service = static_cast<DeviceService*>(argument);
    for (;;) {
        service->m_wake.Wait();
        service->m_handOvers();
        service->TakeJob();
        if (service->m_stopping.load()) {
            return;
        }
    }
}
