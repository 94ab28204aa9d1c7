// demo_tone.cpp - a C major ninth chord (C4 E4 G4 B4 D5) whose notes come in
// one after another, spread across the stereo field, each a sine with a
// little second harmonic for warmth, under a gentle fade in and a long fade
// out. Peaks stay near a third of full scale, well clear of clipping.
// The chord starts after a second of silence: the library mutes the first
// 30 mixing steps after PlayerPlay (about 0.7 s of a WAV source), which would
// otherwise swallow the first notes.
#include "demo_tone.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "wav_file.h"

namespace {

constexpr double kLeadIn = 1.0;  // seconds of silence before the chord
constexpr double kSeconds = 4.0; // of chord
constexpr double kPi = 3.14159265358979323846;

struct Note {
    double hz;
    double enters_at; // seconds
    double pan;       // 0 left .. 1 right
};

const Note kNotes[] = {
    {261.63, 0.00, 0.30}, {329.63, 0.18, 0.70}, {392.00, 0.36, 0.40},
    {493.88, 0.54, 0.60}, {587.33, 0.72, 0.50},
};

double envelope(double t)
{
    const double fade_in = 0.05, fade_out = 1.5;
    double gain = 1.0;
    if (t < fade_in)
        gain = t / fade_in;
    if (t > kSeconds - fade_out)
        gain = (kSeconds - t) / fade_out;
    return gain < 0 ? 0 : gain;
}

int16_t to_sample(double value)
{
    if (value > 1.0)
        value = 1.0;
    if (value < -1.0)
        value = -1.0;
    return static_cast<int16_t>(std::lround(value * 32767.0));
}

} // namespace

bool write_demo_tone(const std::string& path, std::string& error)
{
    const int lead_in = static_cast<int>(kLeadIn * kWavSampleRate);
    const int frames = lead_in + static_cast<int>(kSeconds * kWavSampleRate);
    std::vector<unsigned char> pcm(static_cast<size_t>(frames) * kWavBytesPerFrame);
    for (int i = 0; i < frames; ++i) {
        if (i < lead_in)
            continue; // the vector starts out as silence
        double t = static_cast<double>(i - lead_in) / kWavSampleRate;
        double left = 0, right = 0;
        for (const Note& note : kNotes) {
            if (t < note.enters_at)
                continue;
            double since = t - note.enters_at;
            double attack = since < 0.03 ? since / 0.03 : 1.0;
            double level = 0.075 * attack * std::exp(-0.35 * since);
            double phase = 2 * kPi * note.hz * since;
            double voice = level * (std::sin(phase) + 0.2 * std::sin(2 * phase));
            left += voice * std::sqrt(1 - note.pan);
            right += voice * std::sqrt(note.pan);
        }
        double gain = envelope(t);
        int16_t samples[2] = {to_sample(left * gain), to_sample(right * gain)};
        for (int c = 0; c < 2; ++c) { // little-endian, as WAV wants
            pcm[static_cast<size_t>(i) * 4 + c * 2] = static_cast<unsigned char>(samples[c] & 0xFF);
            pcm[static_cast<size_t>(i) * 4 + c * 2 + 1] =
                static_cast<unsigned char>((samples[c] >> 8) & 0xFF);
        }
    }
    WavWriter wav;
    return wav.open(path, error) && wav.append(pcm.data(), pcm.size(), error) && wav.finish(error);
}
