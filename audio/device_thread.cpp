/*
 * Keeps the device callback's client and flag in thread-local storage, so a thread that never set
 * them reads null and false.
 */
#include "audio/device_thread.h"

namespace {
thread_local DeviceClient* t_deviceClient = nullptr;
thread_local bool t_insideDeviceCallback = false;
} // namespace

bool OnAudioDeviceThread()
{
    return t_insideDeviceCallback;
}

DeviceClient* DeviceCallbackClient()
{
    return t_deviceClient;
}

void SetDeviceCallbackClient(DeviceClient* client, bool insideCallback)
{
    t_deviceClient = client;
    t_insideDeviceCallback = insideCallback;
}
