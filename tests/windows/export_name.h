/*
 * export_name.h - the name under which velqoplayer.dll exports a function,
 * for the test hosts that look the functions up with GetProcAddress.
 *
 * 32-bit Windows: the __stdcall functions keep Microsoft's decoration,
 * "_" + name + "@" + bytes of arguments. 64-bit Windows decorates nothing,
 * so the plain name is the export. BYTES is the 32-bit argument size.
 */
#ifndef VELQO_TEST_EXPORT_NAME_H
#define VELQO_TEST_EXPORT_NAME_H

#ifdef _WIN64
#define EXPORT_NAME(name, bytes) #name
#else
#define EXPORT_NAME(name, bytes) "_" #name "@" #bytes
#endif

#endif
