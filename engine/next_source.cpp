/*
 * Replaces or clears the next source, withdrawing any open under way.
 */
#include "engine/next_source.h"

void NextSource::Name(const char* url)
{
    m_url = url != nullptr ? url : "";
    m_named = url != nullptr;
    ++m_generation;
    m_openWithdrawn = true;
}
