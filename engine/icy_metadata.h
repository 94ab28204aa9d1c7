// What an internet radio says about itself over ICY: the station's name, in
// the response's headers, and the title now playing, in metadata blocks that
// the server interleaves with the audio every so many bytes. FFmpeg's HTTP
// layer takes those blocks out of the stream and keeps the latest one; this
// watch finds in it what has changed since it last looked.
//
// Thread: the reader's alone, under the format lock (the HTTP layer's
// options are the demuxer's input's); Forget runs at an open, while no
// reader runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
}

// A key ("icy-name", "StreamTitle") and its value, in UTF-8.
using MetadataChange = std::pair<std::string, std::string>;

class IcyMetadataWatch {
  public:
    // A new source: nothing of it has been seen yet.
    void Forget();

    // Appends to changes the station's name the first time it is seen for
    // this source, and the title whenever it differs from the last one
    // seen.
    void Look(AVIOContext& input, std::vector<MetadataChange>& changes);

  private:
    bool m_nameLooked = false;
    std::string m_lastPacket; // the metadata block last parsed, as the HTTP layer keeps it
    bool m_titleSeen = false;
    std::string m_lastTitle;
};
