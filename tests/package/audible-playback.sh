# shellcheck shell=bash
# Sourced by the package checks.
#
# plays_audibly DEVICE_FILE COMMAND...: runs COMMAND with SDL's disk driver
# writing what reaches the device to DEVICE_FILE, unpaced, and fails unless
# COMMAND exits 0 having sent the device something other than silence. A
# host that found no library, or loaded one that decodes nothing, fails here.
# COMMAND's output is shown only when it fails (the disk driver announces
# itself on standard error).
plays_audibly() {
    local device_file=$1
    shift
    rm -f "$device_file"
    if ! SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$device_file SDL_DISKAUDIODELAY=0 "$@" >"$device_file.log" 2>&1; then
        cat "$device_file.log"
        echo "$*: failed"
        return 1
    fi
    [ -s "$device_file" ] || { echo "$*: nothing reached the device"; return 1; }
    if cmp -s -n "$(stat -c %s "$device_file")" "$device_file" /dev/zero; then
        echo "$*: only silence reached the device"
        return 1
    fi
}
