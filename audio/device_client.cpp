/*
 * Arms the start mute before playback resumes and, while the device decodes nothing, crosses a
 * seam left draining before readying a drained resampler.
 */
#include "audio/device_client.h"

#include "audio/decoder_stage.h"
#include "audio/resampler.h"

void DeviceClient::PrepareDevicePathForPlay(bool quitRaised)
{
    if (quitRaised) {
        CrossSeamLeftDraining(*this);
        ResetResamplerAfterDrain(m_decoder);
    }
    m_decoder.ArmStartMute();
}

void DeviceClient::PrepareDevicePathForSeek()
{
    m_decoder.ArmStartMute();
}

void DeviceClient::ResetDevicePathAfterEnd()
{
    ResetResamplerAfterDrain(m_decoder);
}
