#include "engine/thread_role.h"

namespace {
thread_local CPlayerContext* t_readerPlayer = nullptr;
thread_local CPlayerContext* t_devicePlayer = nullptr;
thread_local bool t_insideDeviceCallback = false;
} // namespace

CPlayerContext* ReaderThreadPlayer()
{
    return t_readerPlayer;
}

void SetReaderThreadPlayer(CPlayerContext* player)
{
    t_readerPlayer = player;
}

bool OnAudioDeviceThread()
{
    return t_insideDeviceCallback;
}

CPlayerContext* DeviceCallbackPlayer()
{
    return t_devicePlayer;
}

void SetDeviceCallbackPlayer(CPlayerContext* player, bool insideCallback)
{
    t_devicePlayer = player;
    t_insideDeviceCallback = insideCallback;
}
