#include "engine/next_source.h"

#include "platform/clock.h"

void NextSource::Name(const char* url)
{
    m_url = url != nullptr ? url : "";
    m_named = url != nullptr;
    ++m_generation;
}

void NextSource::BeginOpening(int32_t clock)
{
    m_openingGeneration = m_generation;
    m_openingSince = clock;
    m_openCutOff = false;
    m_opening = true;
}

bool NextSource::OpeningCutOff(int32_t timeoutSeconds)
{
    if (!m_opening) {
        return false;
    }
    const auto elapsedMs = static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                                static_cast<uint32_t>(m_openingSince));
    if (m_generation != m_openingGeneration ||
        static_cast<int64_t>(elapsedMs) > int64_t{timeoutSeconds} * 1000) {
        m_openCutOff = true;
    }
    return m_openCutOff;
}
