/*
 * q9win.h - the small stand-in for the Windows services that q9img uses.
 *
 * It keeps the Windows names and meanings for exactly the calls it provides:
 * movable global memory, file handles, device contexts and the screen's
 * capability, module handles and resources, message boxes and the Windows
 * directory.  Every handle is a non-zero 32-bit value made of a service tag,
 * a slot and a generation, so a freed, stale or forged handle is recognised
 * and the call fails the way the Windows call fails.
 *
 * Test hooks (q9win_ prefix) count live objects and make the Nth operation of
 * a kind fail on purpose; they cost nothing when unused.
 */
#ifndef Q9WIN_H
#define Q9WIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define WINAPI __stdcall
#else
#define WINAPI
#endif

#ifndef Q9WIN_EXPORT
#define Q9WIN_EXPORT __attribute__((visibility("default")))
#endif

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t SIZE_T32;
typedef const char *LPCSTR;
typedef char *LPSTR;

/* Every handle of the stand-in is a 32-bit value; 0 is "no handle". */
typedef uint32_t HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HMODULE;
typedef HANDLE HINSTANCE;
typedef HANDLE HRSRC;
typedef HANDLE HDC;
typedef HANDLE HWND;
typedef HANDLE HGDIOBJ;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right; /* exclusive */
    LONG bottom; /* exclusive */
} RECT;

/* The overlap of two rectangles; FALSE (and an empty result) when there is none. */
Q9WIN_EXPORT BOOL WINAPI IntersectRect(RECT *result, const RECT *a, const RECT *b);
Q9WIN_EXPORT BOOL WINAPI IsRectEmpty(const RECT *rect);
Q9WIN_EXPORT BOOL WINAPI SetRectEmpty(RECT *rect);

/* ---- movable global memory ------------------------------------------- */

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

/* Blocks are always handed out zero-filled, whatever the flags say: a block
 * the Windows call leaves undefined holds zeros here, so no uninitialised
 * byte can ever escape into an image. */
Q9WIN_EXPORT HGLOBAL WINAPI GlobalAlloc(UINT flags, size_t bytes);
Q9WIN_EXPORT HGLOBAL WINAPI GlobalReAlloc(HGLOBAL block, size_t bytes, UINT flags);
Q9WIN_EXPORT void *WINAPI GlobalLock(HGLOBAL block);
/* Returns non-zero while the block stays locked, 0 when the last lock went
 * (or for a handle that is not a block). */
Q9WIN_EXPORT BOOL WINAPI GlobalUnlock(HGLOBAL block);
Q9WIN_EXPORT size_t WINAPI GlobalSize(HGLOBAL block);
/* Returns 0 on success, the handle itself when it is not a live block. */
Q9WIN_EXPORT HGLOBAL WINAPI GlobalFree(HGLOBAL block);
/* The lock count in the low byte, as GlobalFlags reports it; GMEM_INVALID_HANDLE for a bad handle. */
#define GMEM_INVALID_HANDLE 0x8000u
Q9WIN_EXPORT UINT WINAPI GlobalFlags(HGLOBAL block);

/* ---- files -------------------------------------------------------------- */

#define INVALID_HANDLE_VALUE ((HANDLE)0xFFFFFFFFu)
#define INVALID_SET_FILE_POINTER ((DWORD)0xFFFFFFFFu)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_NORMAL 0x00000080u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

Q9WIN_EXPORT HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, void *security,
                                       DWORD disposition, DWORD attributes, HANDLE templateFile);
Q9WIN_EXPORT DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh,
                                         DWORD method);
Q9WIN_EXPORT BOOL WINAPI ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *countRead,
                                  void *overlapped);
Q9WIN_EXPORT BOOL WINAPI WriteFile(HANDLE file, const void *buffer, DWORD count,
                                   DWORD *countWritten, void *overlapped);
Q9WIN_EXPORT DWORD WINAPI GetFileSize(HANDLE file, DWORD *sizeHigh);
/* Closes a file handle (the only kind of object CloseHandle takes here). */
Q9WIN_EXPORT BOOL WINAPI CloseHandle(HANDLE object);
Q9WIN_EXPORT BOOL WINAPI DeleteFileA(LPCSTR name);

/* A file held in memory: readable, writable and growable, positioned at 0.
 * The data (size bytes, may be null when size is 0) is copied in. */
Q9WIN_EXPORT HANDLE WINAPI q9win_CreateMemoryFile(const void *data, DWORD size);
/* The current contents of a memory file; the pointer stays valid until the
 * next write to it or its close.  Returns FALSE for any other handle. */
Q9WIN_EXPORT BOOL WINAPI q9win_GetMemoryFileData(HANDLE file, const void **data, DWORD *size);

/* ---- device contexts and the screen ------------------------------------ */

#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define RASTERCAPS 38
#define RC_PALETTE 0x0100

/* The screen's bits per pixel come from the environment variable
 * Q9_DISPLAY_BITS (default 24), read when a "DISPLAY" context is created. */
Q9WIN_EXPORT HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *initData);
Q9WIN_EXPORT BOOL WINAPI DeleteDC(HDC dc);
Q9WIN_EXPORT int WINAPI GetDeviceCaps(HDC dc, int index);

/* ---- logical palettes and the screen's device context ------------------- */

typedef HANDLE HPALETTE;
/* A colour as GDI passes it: red in the low byte, then green, then blue. */
typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c) & 0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion; /* 0x300 */
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1]; /* palNumEntries of them */
} LOGPALETTE;

/* The stock palette every device context starts with: the 20 static colours. */
#define DEFAULT_PALETTE 15
Q9WIN_EXPORT HGDIOBJ WINAPI GetStockObject(int object);

/* A palette of 1 to 256 entries; 0 for a null, empty or oversized one. */
Q9WIN_EXPORT HPALETTE WINAPI CreatePalette(const LOGPALETTE *palette);
/* Returns the palette selected before, 0 when the context or palette is not live. */
Q9WIN_EXPORT HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
/* Maps the selected palette into the system palette of an 8-bit screen
 * (foreground: into the free entries 10-245); returns how many entries it
 * placed, 0 on screens whose system palette cannot change, GDI_ERROR for a
 * context that is not live. */
Q9WIN_EXPORT UINT WINAPI RealizePalette(HDC dc);
/* The colour the device would show for a colour: the nearest of the 16
 * standard colours on a 4-bit screen, of the system palette on an 8-bit one,
 * the colour itself on a true-colour screen.  CLR_INVALID for a bad context. */
Q9WIN_EXPORT COLORREF WINAPI GetNearestColor(HDC dc, COLORREF color);
/* The first entry of a palette nearest to a colour (squared distance); CLR_INVALID for a bad palette. */
Q9WIN_EXPORT UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
/* Copies count entries from start; returns how many were copied (with a null
 * destination, the palette's number of entries). */
Q9WIN_EXPORT UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries);
Q9WIN_EXPORT UINT WINAPI GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY *entries);
/* Deletes a palette; a stock object is left alone (TRUE).  A palette still
 * selected into a context is deselected there first. */
Q9WIN_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ object);

/* The screen's device context for window 0; ReleaseDC gives it back
 * (returns 1 when it was released, 0 otherwise). */
Q9WIN_EXPORT HDC WINAPI GetDC(HWND window);
Q9WIN_EXPORT int WINAPI ReleaseDC(HWND window, HDC dc);

/* ---- modules and resources ---------------------------------------------- */

Q9WIN_EXPORT HMODULE WINAPI GetModuleHandleA(LPCSTR name);
Q9WIN_EXPORT HMODULE WINAPI LoadLibraryA(LPCSTR name);
Q9WIN_EXPORT void *WINAPI GetProcAddress(HMODULE module, LPCSTR name);
Q9WIN_EXPORT BOOL WINAPI FreeLibrary(HMODULE module);
#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOOPENFILEERRORBOX 0x8000u
Q9WIN_EXPORT UINT WINAPI SetErrorMode(UINT mode);

Q9WIN_EXPORT HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
Q9WIN_EXPORT HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
Q9WIN_EXPORT void *WINAPI LockResource(HGLOBAL loaded);
Q9WIN_EXPORT DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
Q9WIN_EXPORT BOOL WINAPI FreeResource(HGLOBAL loaded);

/* A library built for this stand-in registers itself under its Windows
 * module name (for example "Q9IMG32.DLL") and gets its module handle; the
 * same name given again returns the same handle. */
Q9WIN_EXPORT HMODULE WINAPI q9win_RegisterModule(LPCSTR name);
/* Resources compiled into a registered module, found by type and name. The
 * data is not copied and must live as long as the module. */
Q9WIN_EXPORT BOOL WINAPI q9win_RegisterResource(HMODULE module, LPCSTR type, LPCSTR name,
                                                const void *data, DWORD size);

/* ---- system ---------------------------------------------------------------- */

#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_TASKMODAL 0x00002000u
#define IDOK 1

/* The window with the keyboard focus; 0 while the stand-in shows no windows. */
Q9WIN_EXPORT HWND WINAPI GetFocus(void);

/* Prints "caption: text" to standard error, records it and answers IDOK. */
Q9WIN_EXPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
/* The Windows directory: $Q9_WINDIR, default ~/.cache/q9img (created on
 * demand).  Returns the length copied, or the size needed when it does not fit. */
Q9WIN_EXPORT UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);

/* ---- the profile and the printer ------------------------------------------------ */

/* The Windows profile is the ini file $Q9_PROFILE (default
 * ~/.config/q9img/win.ini), read afresh on every call; "[windows]
 * device=NAME,DRIVER,PORT" names the default printer.  Copies the value of
 * key in section (both matched in any case; blanks around the value and
 * enclosing quotes dropped) or, when there is none, the default without its
 * trailing blanks; cut to fit size with its terminator.  A null key lists the
 * section's keys, a null section the sections, each name ended by a null and
 * the list by a second one.  Returns the characters copied, terminators not
 * counted (size - 1, or size - 2 for a list, when the text was cut). */
Q9WIN_EXPORT DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                                            DWORD size);

/* ---- test hooks -------------------------------------------------------------- */

typedef enum q9win_FaultKind {
    Q9WIN_FAULT_ALLOC = 0, /* GlobalAlloc, GlobalReAlloc */
    Q9WIN_FAULT_LOCK = 1,  /* GlobalLock */
    Q9WIN_FAULT_OPEN = 2,  /* CreateFileA */
    Q9WIN_FAULT_READ = 3,  /* ReadFile */
    Q9WIN_FAULT_WRITE = 4, /* WriteFile */
    Q9WIN_FAULT_SEEK = 5,  /* SetFilePointer */
    Q9WIN_FAULT_KINDS = 6
} q9win_FaultKind;

/* Make the Nth operation of a kind, counted from this call, fail (n = 1 is
 * the next one); n = 0 disarms it and leaves q9win_FaultFired as it was.  Operations are counted whether or not a
 * fault is armed. */
Q9WIN_EXPORT void WINAPI q9win_FailNth(int kind, DWORD n);
/* How many operations of a kind ran since the last q9win_ResetFaults. */
Q9WIN_EXPORT DWORD WINAPI q9win_OperationCount(int kind);
/* Disarm every fault and zero the operation counts. */
Q9WIN_EXPORT void WINAPI q9win_ResetFaults(void);
/* True once an armed fault has fired (since it was armed). */
Q9WIN_EXPORT BOOL WINAPI q9win_FaultFired(void);

/* The largest block GlobalAlloc hands out (default 0x7FFFFFFF, as a 32-bit
 * process could hope for); returns the previous limit. */
Q9WIN_EXPORT size_t WINAPI q9win_SetMaxBlockSize(size_t bytes);

Q9WIN_EXPORT DWORD WINAPI q9win_LiveBlockCount(void);
Q9WIN_EXPORT DWORD WINAPI q9win_OpenFileCount(void);
/* Live device contexts and GDI objects (palettes), stock objects not included. */
Q9WIN_EXPORT DWORD WINAPI q9win_GdiObjectCount(void);

/* Recorded message boxes, oldest first. */
Q9WIN_EXPORT DWORD WINAPI q9win_MessageBoxCount(void);
/* Copies "caption: text" of message box i into buffer; FALSE if i is out of range. */
Q9WIN_EXPORT BOOL WINAPI q9win_GetMessageBox(DWORD i, LPSTR buffer, UINT size);
Q9WIN_EXPORT void WINAPI q9win_ClearMessageBoxes(void);
/* Silences the standard-error echo of message boxes (recording goes on). */
Q9WIN_EXPORT void WINAPI q9win_SetMessageBoxEcho(BOOL echo);

#ifdef __cplusplus
}
#endif

#endif
