/*
 * Take builds the new dictionary before locking and Forget frees the old one after unlocking,
 * which keeps short the time a host in Copy can be held up.
 */
#include "engine/source_tags.h"

#include <cstring>

SourceTags::~SourceTags()
{
    av_dict_free(&m_tags);
}

void SourceTags::Take(const AVFormatContext& format, int audioStreamIndex)
{
    AVDictionary* tags = nullptr;
    av_dict_copy(&tags, format.metadata, 0);
    av_dict_copy(&tags, format.streams[audioStreamIndex]->metadata, AV_DICT_DONT_OVERWRITE);
    ScopedLock hold(m_lock);
    // Frees the tags of an earlier Take that no Forget followed.
    av_dict_free(&m_tags);
    m_tags = tags;
}

void SourceTags::Forget()
{
    AVDictionary* tags = nullptr;
    {
        ScopedLock hold(m_lock);
        tags = m_tags;
        m_tags = nullptr;
    }
    av_dict_free(&tags);
}

int32_t SourceTags::Copy(const char* key, char* buffer, int32_t size) const
{
    ScopedLock hold(m_lock);
    const AVDictionaryEntry* entry =
        key != nullptr && *key != '\0' ? av_dict_get(m_tags, key, nullptr, 0) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    // At least 1, so a size returned cannot pass for success: "abc" needs 4, and size 3 gets 4
    // back.
    const size_t needed = std::strlen(entry->value) + 1;
    if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < needed) {
        return static_cast<int32_t>(needed);
    }
    std::memcpy(buffer, entry->value, needed);
    return 0;
}
