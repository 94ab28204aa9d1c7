/*
 * player_functions.h - what the small Windows hosts (https_host.c,
 * bench/windows_decode_cpu.c) need to call velqoplayer.dll through
 * GetProcAddress: the pointer types of the functions they call, the cast
 * from FARPROC, and an end-of-stream callback that sets the event it is
 * given as its user value.
 */
#ifndef VELQO_TEST_PLAYER_FUNCTIONS_H
#define VELQO_TEST_PLAYER_FUNCTIONS_H

#include <windows.h>

#include "export_name.h"
#include "velqo_player.h"

typedef int(PLAYER_CALL* FnHandleOut)(PlayerHandle*);
typedef int(PLAYER_CALL* FnHandle)(PlayerHandle);
typedef int(PLAYER_CALL* FnHandleUrl)(PlayerHandle, const char*);
typedef int(PLAYER_CALL* FnHandleUrlInt)(PlayerHandle, const char*, int);
typedef int(PLAYER_CALL* FnHandleIntOut)(PlayerHandle, int*);
typedef int(PLAYER_CALL* FnEosCallback)(PlayerHandle, PlayerEosCallback, void*);

/* FARPROC to a typed pointer without a function-cast warning. */
#define AS(type, proc) ((type)(void (*)(void))(proc))

/* Runs on a thread of the library's own, once the device has played the
 * end; the user value is the event to set. */
static void PLAYER_CALL SetEventAtEnd(PlayerHandle player, void* event)
{
    (void)player;
    SetEvent((HANDLE)event);
}

#endif
