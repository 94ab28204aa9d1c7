// wav_file.h - writes the one WAV layout velqo-play needs: a 44-byte
// canonical header and signed 16-bit little-endian stereo PCM at 44100 Hz,
// the format the library always delivers to the device.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int kWavSampleRate = 44100;
constexpr int kWavChannels = 2;
constexpr int kWavBytesPerFrame = kWavChannels * 2;

class WavWriter {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter(); // closes without finishing: the header then says 0 bytes

    // Creates (or truncates) path and writes a header for no data yet.
    // Errors name the file `shown_as`, when given, instead of `path`.
    bool open(const std::string& path, std::string& error, const std::string& shown_as = "");

    // Appends raw PCM bytes as they are.
    bool append(const void* data, size_t size, std::string& error);

    // Appends the whole content of a raw PCM file.
    bool append_file(const std::string& raw_path, std::string& error);

    // Writes the real sizes into the header and closes the file.
    bool finish(std::string& error);

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    uint64_t data_bytes_ = 0;
};
