// The tags of the open source (title, artist, album, date, track, ...): a
// copy of its metadata taken as it opens, so that a host reading one never
// waits for the demuxer, which a read can hold for as long as the network
// lets it.
//
// Threads and guards: Take and Forget run on the transport lock holder's
// thread (Open, Close); Copy on any host thread. The copy is guarded by
// m_lock, held only to look a key up and copy its value.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "platform/lock.h"
#include "platform/thread_safety.h"

class SourceTags {
  public:
    SourceTags() = default;
    ~SourceTags();
    SourceTags(const SourceTags&) = delete;
    SourceTags& operator=(const SourceTags&) = delete;

    // Copies the container's metadata, then that of the audio stream for the
    // keys the container lacks (Ogg keeps its comments in the stream).
    void Take(const AVFormatContext& format, int audioStreamIndex);
    void Forget();

    // Copies the value of key (matched in any letter case) with its closing
    // zero into buffer. Returns 0 when it did; the bytes it needs, closing
    // zero included, when size is too small or buffer is null (nothing is
    // written then); -1 when there is no such tag.
    int32_t Copy(const char* key, char* buffer, int32_t size) const;

  private:
    mutable PlatformLock m_lock;
    AVDictionary* m_tags GUARDED_BY(m_lock) = nullptr;
};
