#!/usr/bin/env python3
"""match_played_pcm.py OUTPUT.wav SOURCE... - is OUTPUT exactly the sources, played once each, in order?

Each source's reference is what ffmpeg makes of it in the player's output
format (s16 stereo 44100 Hz); the player converts with the same library, so
the samples must be equal, not merely close. Between and around the sources
the output may hold only silence. Each source may start muted: the player
mutes its first decoded chunks after a start, which is never more than 31
device buffers of 1024 frames. Prints what is wrong and exits 1; silent and 0
when the output is right.
"""
import subprocess
import sys

FRAME_BYTES = 4
MAX_MUTED_BYTES = 31 * 1024 * FRAME_BYTES
# The end of a reference, looked for in the output to line the two up.
END_BYTES = 4096


def reference(source):
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", source, "-f", "s16le", "-ac", "2",
                           "-ar", "44100", "-"], capture_output=True, check=True).stdout


def common_suffix(a, b):
    """Length of the longest common suffix of two byte strings."""
    low, high = 0, min(len(a), len(b))
    while low < high:
        middle = (low + high + 1) // 2
        if a[len(a) - middle:] == b[len(b) - middle:]:
            low = middle
        else:
            high = middle - 1
    return low


def silent(data):
    return data.count(0) == len(data)


def main(output_path, sources):
    with open(output_path, "rb") as wav:
        output = wav.read()[44:]
    position = 0
    for source in sources:
        expected = reference(source)
        if len(expected) < END_BYTES:
            return "%s decodes to only %d bytes" % (source, len(expected))
        end = output.find(expected[-END_BYTES:], position)
        if end < 0:
            return "the end of %s is not in the output: cut short or altered" % source
        end += END_BYTES
        matched = common_suffix(output[position:end], expected)
        muted = len(expected) - matched
        before = output[position:end - matched]
        if not silent(before):
            return "before %s the output holds audio that is not it (%d bytes)" % (source, len(before))
        if muted > MAX_MUTED_BYTES:
            return "%s lacks its first %d frames, more than a start mutes" % (source, muted // FRAME_BYTES)
        position = end
    if not silent(output[position:]):
        return "after the last source the output holds %d more bytes of audio" % (len(output) - position)
    return None


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: match_played_pcm.py OUTPUT.wav SOURCE...")
    problem = main(sys.argv[1], sys.argv[2:])
    if problem:
        print(problem)
        sys.exit(1)
