// wav_file.cpp - see wav_file.h. Sizes are written byte by byte so the
// header is little-endian whatever the host.
#include "wav_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// RIFF sizes are 32-bit: the data chunk can hold this much at most, rounded
// down to whole frames.
constexpr uint64_t kMaxDataBytes = (0xFFFFFFFFull - 36) / kWavBytesPerFrame * kWavBytesPerFrame;

void put16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

void make_header(unsigned char header[44], uint32_t data_bytes)
{
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16); // size of the fmt chunk
    put16(header + 20, 1);  // PCM
    put16(header + 22, kWavChannels);
    put32(header + 24, kWavSampleRate);
    put32(header + 28, kWavSampleRate * kWavBytesPerFrame); // bytes per second
    put16(header + 32, kWavBytesPerFrame);                  // block align
    put16(header + 34, 16);                                 // bits per sample
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, data_bytes);
}

std::string describe(const std::string& path, const char* what)
{
    return path + ": " + what + " (" + std::strerror(errno) + ")";
}

} // namespace

WavWriter::~WavWriter()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

bool WavWriter::open(const std::string& path, std::string& error, const std::string& shown_as)
{
    path_ = shown_as.empty() ? path : shown_as;
    data_bytes_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = describe(path_, "cannot be written");
        return false;
    }
    unsigned char header[44];
    make_header(header, 0);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
        error = describe(path_, "cannot be written");
        return false;
    }
    return true;
}

bool WavWriter::append(const void* data, size_t size, std::string& error)
{
    if (data_bytes_ + size > kMaxDataBytes) {
        errno = EFBIG;
        error = describe(path_, "is full: a WAV holds at most 4 GiB");
        size = static_cast<size_t>(kMaxDataBytes - data_bytes_);
    }
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        error = describe(path_, "cannot be written");
        return false;
    }
    data_bytes_ += size;
    return data_bytes_ < kMaxDataBytes;
}

bool WavWriter::append_file(const std::string& raw_path, std::string& error)
{
    std::FILE* raw = std::fopen(raw_path.c_str(), "rb");
    if (raw == nullptr) {
        error = describe(raw_path, "cannot be read");
        return false;
    }
    char buffer[1 << 16];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buffer, 1, sizeof buffer, raw)) > 0)
        ok = append(buffer, n, error);
    std::fclose(raw);
    return ok;
}

bool WavWriter::finish(std::string& error)
{
    // The device works in whole frames; cut a torn last frame (only possible
    // if something else wrote to the raw file) so the data stays aligned.
    uint32_t data_bytes = static_cast<uint32_t>(data_bytes_ / kWavBytesPerFrame * kWavBytesPerFrame);
    unsigned char header[44];
    make_header(header, data_bytes);
    bool ok = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, sizeof header, file_) == sizeof header && std::fflush(file_) == 0;
    if (ok && data_bytes != data_bytes_)
        ok = ftruncate(fileno(file_), 44 + static_cast<off_t>(data_bytes)) == 0;
    if (std::fclose(file_) != 0)
        ok = false;
    file_ = nullptr;
    if (!ok)
        error = describe(path_, "cannot be written");
    return ok;
}
