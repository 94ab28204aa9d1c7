// Whether the calling thread is the audio device's, inside the device
// callback, and for which client: an operation called back from a host
// callback there must neither wait for the callback nor free the client it
// still runs for.
#pragma once

class DeviceClient;

bool OnAudioDeviceThread();
// The client the current device callback is serving, or null.
DeviceClient* DeviceCallbackClient();
void SetDeviceCallbackClient(DeviceClient* client, bool insideCallback);
