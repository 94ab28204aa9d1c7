/*
 * recording_check.c - measures a recording of the test tone (built for the
 * build machine, not for Windows).
 *
 * Usage: recording_check RAW TONE_HZ MARKER_HZ MARKER_MS TOTAL_MS AMPLITUDE
 *   RAW        signed 16-bit little-endian stereo at 44100 Hz, as parec
 *              records it from the sound server
 *   the tone   TOTAL_MS long: a sine of TONE_HZ at AMPLITUDE (of full
 *              scale), whose last MARKER_MS are a sine of MARKER_HZ instead
 *
 * The path through Wine and the sound server is not sample-exact (a buffer
 * may be dropped or repeated), so what is compared is what survives that:
 *   - the tone's frequency, from the median period between rising zero
 *     crossings, within 1 %;
 *   - its level, the median RMS of 10 ms blocks, within 1 dB;
 *   - the length from the first to the last sound, within 5 %;
 *   - that the whole marker was heard: at least MARKER_MS minus one block of
 *     2.5 ms in which the marker's frequency dominates at its level.
 * Prints one line per check and ends with "N passed, N failed"; exits 1 when
 * a check failed.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kRate = 44100 };

static int g_passed;
static int g_failed;

static void Check(int ok, const char* what)
{
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
    }
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
}

static int CompareDoubles(const void* a, const void* b)
{
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double Median(double* values, long count)
{
    if (count == 0) {
        return 0.0;
    }
    qsort(values, (size_t)count, sizeof *values, CompareDoubles);
    return values[count / 2];
}

/* The amplitude of the component at hz in samples[0, count), by Goertzel. */
static double AmplitudeAt(const double* samples, long count, double hz)
{
    const double w = 2.0 * 3.14159265358979323846 * hz / kRate;
    const double coefficient = 2.0 * cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (long i = 0; i < count; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * sqrt(power > 0.0 ? power : 0.0) / (double)count;
}

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: %s RAW TONE_HZ MARKER_HZ MARKER_MS TOTAL_MS AMPLITUDE\n", argv[0]);
        return 2;
    }
    const double toneHz = atof(argv[2]);
    const double markerHz = atof(argv[3]);
    const double markerMs = atof(argv[4]);
    const double totalMs = atof(argv[5]);
    const double amplitude = atof(argv[6]);

    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 2;
    }
    fseek(file, 0, SEEK_END);
    const long bytes = ftell(file);
    fseek(file, 0, SEEK_SET);
    const long frames = bytes / 4;
    unsigned char* raw = malloc((size_t)bytes + 1);
    double* left = malloc(((size_t)frames + 1) * sizeof *left);
    if (raw == NULL || left == NULL || fread(raw, 1, (size_t)bytes, file) != (size_t)bytes) {
        fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 2;
    }
    fclose(file);
    for (long i = 0; i < frames; ++i) {
        const short sample = (short)(raw[4 * i] | (raw[4 * i + 1] << 8));
        left[i] = sample / 32768.0;
    }
    free(raw);

    /* The sound: from the first to the last sample above a fifth of the
     * amplitude. */
    const double threshold = amplitude / 5.0;
    long first = 0;
    while (first < frames && fabs(left[first]) < threshold) {
        ++first;
    }
    long last = frames - 1;
    while (last > first && fabs(left[last]) < threshold) {
        --last;
    }
    char line[256];
    if (first >= frames) {
        Check(0, "the recording holds sound (it is silent)");
        printf("%d passed, %d failed\n", g_passed, g_failed);
        return 1;
    }
    const double lengthMs = (double)(last - first + 1) * 1000.0 / kRate;
    snprintf(line, sizeof line, "length of the sound %.0f ms, the file's %.0f ms (within 5 %%)", lengthMs,
             totalMs);
    Check(fabs(lengthMs - totalMs) <= 0.05 * totalMs, line);

    /* The tone's part: from 100 ms after the start to 100 ms before the
     * marker should begin, judged from the start. */
    const long toneBegin = first + kRate / 10;
    long toneEnd = first + (long)((totalMs - markerMs - 100.0) * kRate / 1000.0);
    if (toneEnd > last) {
        toneEnd = last;
    }
    double* periods = malloc(((size_t)frames + 1) * sizeof *periods);
    long periodCount = 0;
    double previousCrossing = -1.0;
    int armed = 0; /* hysteresis: below -threshold since the last crossing */
    for (long i = toneBegin; i + 1 < toneEnd; ++i) {
        if (left[i] < -threshold) {
            armed = 1;
        }
        if (armed && left[i] < 0.0 && left[i + 1] >= 0.0) {
            const double crossing = (double)i + left[i] / (left[i] - left[i + 1]);
            if (previousCrossing >= 0.0) {
                periods[periodCount++] = crossing - previousCrossing;
            }
            previousCrossing = crossing;
            armed = 0;
        }
    }
    const double period = Median(periods, periodCount);
    const double measuredHz = period > 0.0 ? kRate / period : 0.0;
    snprintf(line, sizeof line, "frequency %.2f Hz, the file's %.0f Hz (within 1 %%; %ld periods)",
             measuredHz, toneHz, periodCount);
    Check(fabs(measuredHz - toneHz) <= 0.01 * toneHz, line);

    const long block = kRate / 100;
    long blockCount = 0;
    for (long at = toneBegin; at + block <= toneEnd; at += block) {
        double sum = 0.0;
        for (long i = at; i < at + block; ++i) {
            sum += left[i] * left[i];
        }
        periods[blockCount++] = sqrt(sum / block);
    }
    const double rms = Median(periods, blockCount);
    const double expectedRms = amplitude / sqrt(2.0);
    const double levelDb = rms > 0.0 ? 20.0 * log10(rms / expectedRms) : -999.0;
    snprintf(line, sizeof line, "level %.3f RMS, %+.2f dB from the file's %.3f (within 1 dB)", rms, levelDb,
             expectedRms);
    Check(fabs(levelDb) <= 1.0, line);

    /* The marker: blocks of 2.5 ms near the end in which its frequency is at
     * least half its amplitude and three times the tone's. */
    const long markerBlock = kRate / 400;
    long markerBlocks = 0;
    const long searchFrom = first + (long)((totalMs - markerMs - 200.0) * kRate / 1000.0);
    for (long at = searchFrom > first ? searchFrom : first; at + markerBlock <= last + 1; at += markerBlock) {
        const double marker = AmplitudeAt(left + at, markerBlock, markerHz);
        const double tone = AmplitudeAt(left + at, markerBlock, toneHz);
        if (marker >= amplitude / 2.0 && marker >= 3.0 * tone) {
            ++markerBlocks;
        }
    }
    const double heardMs = markerBlocks * 2.5;
    snprintf(line, sizeof line, "the file's last %.0f ms (%.0f Hz) were played: %.1f ms of them heard",
             markerMs, markerHz, heardMs);
    Check(heardMs >= markerMs - 2.5, line);

    free(periods);
    free(left);
    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
