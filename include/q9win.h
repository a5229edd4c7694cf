/*
 * q9win.h - the small stand-in for the Windows services that q9img uses.
 *
 * It keeps the Windows names and meanings for exactly the calls it provides:
 * movable global memory, file handles, the screen, windows, device contexts,
 * logical palettes and the system palette, bitmaps and blits, module handles
 * and resources, message boxes and the Windows directory.  Every handle is a
 * non-zero 32-bit value made of a service tag, a slot and a generation, so a
 * freed, stale or forged handle is recognised and the call fails the way the
 * Windows call fails.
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
    LONG right;  /* exclusive */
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

#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
/* Here: a device, a FIFO or a socket, anything that is neither a regular
 * file, a directory nor a symbolic link. */
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
/* Here: a symbolic link (GetFileAttributesA never follows one). */
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
/* In CreateFileA's attributes: open the name itself, never what a symbolic
 * link there points to; a link makes the open fail. */
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

/* What GetFileType answers. */
#define FILE_TYPE_UNKNOWN 0x0000u
#define FILE_TYPE_DISK 0x0001u /* a regular file (or a memory file) */
#define FILE_TYPE_CHAR 0x0002u /* a character or block device */
#define FILE_TYPE_PIPE 0x0003u /* a FIFO or a socket */

#define MOVEFILE_REPLACE_EXISTING 0x00000001u

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u

/* Only Offset and OffsetHigh are used: where a locked range starts. */
typedef struct _OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED;

/* Path buffers hold any path the system takes, not only Windows' 260 bytes. */
#define MAX_PATH 4096

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

/* Opening never waits: a FIFO without a writer opens at once for reading, and
 * one without a reader fails for writing; a directory is refused.  What was
 * opened is told by GetFileType. */
Q9WIN_EXPORT HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, void *security, DWORD disposition,
                                       DWORD attributes, HANDLE templateFile);
Q9WIN_EXPORT DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method);
Q9WIN_EXPORT BOOL WINAPI ReadFile(HANDLE file, void *buffer, DWORD count, DWORD *countRead, void *overlapped);
/* ReadFile into several buffers in turn, in as few system calls as it
 * takes: the file's next bytes fill segment 0, then segment 1, and so on
 * (what the file holds of them; *countRead says how much).  Fails as
 * ReadFile does, and when the segments add up to 4 GB or more. */
typedef struct {
    void *buffer;
    DWORD count;
} Q9WIN_SEGMENT;
Q9WIN_EXPORT BOOL WINAPI q9win_ReadFileSegments(HANDLE file, const Q9WIN_SEGMENT *segments, DWORD segmentCount,
                                                DWORD *countRead);
Q9WIN_EXPORT BOOL WINAPI WriteFile(HANDLE file, const void *buffer, DWORD count, DWORD *countWritten, void *overlapped);
Q9WIN_EXPORT DWORD WINAPI GetFileSize(HANDLE file, DWORD *sizeHigh);
/* Closes a file handle (the only kind of object CloseHandle takes here). */
Q9WIN_EXPORT BOOL WINAPI CloseHandle(HANDLE object);
Q9WIN_EXPORT BOOL WINAPI DeleteFileA(LPCSTR name);
Q9WIN_EXPORT DWORD WINAPI GetFileType(HANDLE file);
/* What is at a name, never following a symbolic link there;
 * INVALID_FILE_ATTRIBUTES when there is nothing (or it cannot be looked at). */
Q9WIN_EXPORT DWORD WINAPI GetFileAttributesA(LPCSTR name);
/* Cuts the file (or extends it with zeros) at the current position. */
Q9WIN_EXPORT BOOL WINAPI SetEndOfFile(HANDLE file);
/* Waits until the file's data are on the disk.  A device or a pipe that keeps
 * nothing to flush succeeds. */
Q9WIN_EXPORT BOOL WINAPI FlushFileBuffers(HANDLE file);
/* Advisory locks on a byte range (length 0xFFFFFFFF:0xFFFFFFFF: to the end of
 * any file), held by the handle: other handles, in this process or another,
 * wait for an exclusive lock (or fail at once with LOCKFILE_FAIL_IMMEDIATELY).
 * Closing the handle releases them.  Memory files lock trivially. */
Q9WIN_EXPORT BOOL WINAPI LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                                    OVERLAPPED *overlapped);
Q9WIN_EXPORT BOOL WINAPI UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                                      OVERLAPPED *overlapped);
/* Creates a new, empty file of a name nobody can guess or take first in
 * directory ("directory/prefixXXXXXXXXXXXX.tmp", made with exclusive
 * creation, so never through a link), with the mode a new file gets; copies
 * the name (at most MAX_PATH bytes with its zero) into name.  unique must be
 * 0.  Returns non-zero on success, 0 when the file cannot be made (counted
 * as an open by the fault hooks). */
Q9WIN_EXPORT UINT WINAPI GetTempFileNameA(LPCSTR directory, LPCSTR prefix, UINT unique, LPSTR name);
/* The folder for temporary files ($TMPDIR, default /tmp) with a trailing
 * '/'; returns the length copied, or the size needed when it does not fit. */
Q9WIN_EXPORT DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
/* Renames; without MOVEFILE_REPLACE_EXISTING it fails when the new name is
 * taken by anything, a symbolic link included. */
Q9WIN_EXPORT BOOL WINAPI MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags);
/* Puts the replacement file in the place of the replaced one, which must be a
 * regular file (not a link, device, FIFO or directory): the replacement first
 * takes its owner, group and mode, and the call fails, changing nothing, when
 * they cannot be kept (a file of another user, for one who is not root).
 * Other names of the replaced file (hard links) keep the old contents.  No
 * backup is made: backup, exclude and reserved must be null, flags 0. */
Q9WIN_EXPORT BOOL WINAPI ReplaceFileA(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, void *exclude,
                                      void *reserved);

/* A file held in memory: readable, writable and growable, positioned at 0.
 * The data (size bytes, may be null when size is 0) is copied in. */
Q9WIN_EXPORT HANDLE WINAPI q9win_CreateMemoryFile(const void *data, DWORD size);
/* The current contents of a memory file; the pointer stays valid until the
 * next write to it or its close.  Returns FALSE for any other handle. */
Q9WIN_EXPORT BOOL WINAPI q9win_GetMemoryFileData(HANDLE file, const void **data, DWORD *size);

/* ---- device contexts and the screen ------------------------------------ */

typedef HANDLE HPALETTE;
typedef HANDLE HBITMAP;

/* GetDeviceCaps indices. */
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
/* RASTERCAPS bits. */
#define RC_BITBLT 0x0001
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

/* The screen: its bits per pixel come from $Q9_DISPLAY_BITS (default 24) and
 * its size from $Q9_SCREEN_SIZE ("WIDTHxHEIGHT", default 1280x1024), both read
 * when a context, a window or a bitmap for the screen is made.  A 4-bit
 * screen shows the 16 standard colours; an 8-bit screen shows its system
 * palette (below); every other depth shows each colour as it is, and its
 * pixels are held as 24-bit blue, green, red.
 *
 * Contexts: "DISPLAY" (CreateDCA) and GetDC(0) draw on the screen itself;
 * GetDC(window) on a window's client surface; CreateCompatibleDC on the bitmap
 * selected into it (a 1 x 1 monochrome one at first).  Another driver name
 * asks for a printer context (0 while no printer support is present). */
Q9WIN_EXPORT HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *initData);
Q9WIN_EXPORT HDC WINAPI CreateCompatibleDC(HDC dc); /* dc 0: the screen */
/* For contexts made by CreateDCA and CreateCompatibleDC; a bitmap selected
 * into the context is let go (it stays alive). */
Q9WIN_EXPORT BOOL WINAPI DeleteDC(HDC dc);
/* HORZRES and VERTRES are the screen's size, LOGPIXELSX and LOGPIXELSY 96;
 * NUMCOLORS 16 (4-bit), 20 (8-bit) or -1; SIZEPALETTE 256 and NUMRESERVED 20
 * on an 8-bit screen, 0 elsewhere; RASTERCAPS has RC_PALETTE on an 8-bit
 * screen only.  0 for a context that is not live. */
Q9WIN_EXPORT int WINAPI GetDeviceCaps(HDC dc, int index);

/* GetClipBox results. */
#define ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
/* The smallest rectangle holding what drawing into the context can change:
 * the client area of a window, the screen, the bitmap selected into a memory
 * context, the sheet of a printer (its HORZRES x VERTRES), at (0, 0).
 * Returns SIMPLEREGION, NULLREGION for an empty one, ERROR (the rectangle
 * untouched) for a context that is not live or a null rectangle. */
Q9WIN_EXPORT int WINAPI GetClipBox(HDC dc, RECT *rect);

/* ---- logical palettes and the system palette ------------------------------ */

/* A colour as GDI passes it: red in the low byte, then green, then blue. */
typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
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
/* Returns the palette selected before, 0 when the context or palette is not
 * live.  A palette selected with forceBackground FALSE is realised in the
 * foreground. */
Q9WIN_EXPORT HPALETTE WINAPI SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
/* The 8-bit screen's system palette has 256 entries: the static colours at
 * 0-9 and 246-255 and 236 free entries between them.  A foreground
 * realisation hands the selected palette the free entries from the first one
 * on: each of its entries goes to an identical static entry, to an identical
 * entry it placed itself, or else to the next free entry (the nearest entry
 * once they are used up).  A background realisation only maps each entry to
 * the nearest existing one.  Returns how many system entries changed colour;
 * 0 on screens whose colours are fixed; GDI_ERROR for a context that is not
 * live.  Pixels already drawn keep their system index, so they change colour
 * with the entry. */
Q9WIN_EXPORT UINT WINAPI RealizePalette(HDC dc);
/* Forgets where the palette's entries went, so the next realisation maps it
 * afresh.  FALSE for anything but a palette. */
Q9WIN_EXPORT BOOL WINAPI UnrealizeObject(HGDIOBJ object);
/* The colour the device would show for a colour: the nearest of the 16
 * standard colours on a 4-bit screen, of the system palette on an 8-bit one,
 * the colour itself on a true-colour screen.  CLR_INVALID for a bad context. */
Q9WIN_EXPORT COLORREF WINAPI GetNearestColor(HDC dc, COLORREF color);
/* The first entry of a palette nearest to a colour (squared distance); CLR_INVALID for a bad palette. */
Q9WIN_EXPORT UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
/* Copies up to count entries from start, clipped to the palette's size;
 * returns how many were copied (with a null destination, the palette's
 * number of entries). */
Q9WIN_EXPORT UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries);
/* The screen's colours now: 256 entries on an 8-bit screen, the 16 fixed
 * ones on a 4-bit screen, none on a true-colour screen. */
Q9WIN_EXPORT UINT WINAPI GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY *entries);

#define SYSPAL_ERROR 0
#define SYSPAL_STATIC 1
#define SYSPAL_NOSTATIC 2
/* On an 8-bit screen: SYSPAL_NOSTATIC frees every entry but black (0) and
 * white (255) for the foreground palette, SYSPAL_STATIC puts the static
 * colours back.  Returns the previous use; SYSPAL_ERROR on other screens. */
Q9WIN_EXPORT UINT WINAPI SetSystemPaletteUse(HDC dc, UINT use);
Q9WIN_EXPORT UINT WINAPI GetSystemPaletteUse(HDC dc);

/* ---- bitmaps and blits ------------------------------------------------------------ */

typedef struct tagBITMAP {
    LONG bmType; /* 0 */
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes; /* bytes per row, a multiple of 2 */
    WORD bmPlanes;     /* 1 */
    WORD bmBitsPixel;  /* 1, 4, 8 or 24 */
    void *bmBits;      /* null: the pixels of a device-dependent bitmap are the device's */
} BITMAP;

#define BI_RGB 0u

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize; /* 40 */
    LONG biWidth;
    LONG biHeight; /* positive: rows bottom-up; negative: top-down */
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1]; /* the colour table, biClrUsed entries (2^biBitCount when 0) */
} BITMAPINFO;

#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u

/* Raster operations, applied to the device's pixel values (system indices
 * on a palette screen). */
#define SRCCOPY 0x00CC0020u  /* destination = source */
#define SRCAND 0x008800C6u   /* destination = destination AND source */
#define SRCPAINT 0x00EE0086u /* destination = destination OR source */

/* A bitmap in the context's pixel format (the screen's; a memory context's
 * is that of its selected bitmap, so 1 bit at first).  On 4- and 8-bit
 * screens its pixels hold screen colour indices.  A zero size gives a 1 x 1
 * monochrome bitmap, as it always did. */
Q9WIN_EXPORT HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
/* Selects a bitmap into a memory context (monochrome or the context's
 * format, not selected elsewhere) and returns the one selected before; 0 on
 * failure.  Palettes are selected with SelectPalette. */
Q9WIN_EXPORT HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
/* A bitmap gives a BITMAP, a palette its number of entries as a WORD.
 * Returns the bytes written (with a null buffer, the bytes it would write);
 * 0 for anything else or a buffer too small. */
Q9WIN_EXPORT int WINAPI GetObjectA(HGDIOBJ object, int size, void *buffer);
/* Deletes a palette or a bitmap; a stock object is left alone (TRUE).  A
 * palette still selected into a context is deselected there first; a bitmap
 * selected into a context is not deleted (FALSE). */
Q9WIN_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ object);

/* The colour of a pixel of the surface behind a context as the screen shows
 * it now (on a palette screen, the current colour of the system entry the
 * pixel holds); CLR_INVALID outside the surface or for a bad context. */
Q9WIN_EXPORT COLORREF WINAPI GetPixel(HDC dc, int x, int y);
/* Sets a pixel to the device's colour for color (matched as DIB colours
 * are); returns that colour, CLR_INVALID outside the surface. */
Q9WIN_EXPORT COLORREF WINAPI SetPixel(HDC dc, int x, int y, COLORREF color);

/* DIBs of 1, 4, 8 or 24 bits, uncompressed, with colour tables of RGB
 * colours (DIB_RGB_COLORS).  A DIB colour drawn on a palette screen becomes
 * the screen index of the nearest colour among the entries of the palette
 * realised in the context and the static colours (exact when the colour is
 * one of them); on a 4-bit screen the nearest of the 16; on a true-colour
 * screen the colour itself.  Source rows are counted from the DIB's bottom
 * for a bottom-up DIB.  Each returns the number of scan lines it copied, 0
 * on failure. */
Q9WIN_EXPORT int WINAPI SetDIBits(HDC dc, HBITMAP bitmap, UINT startScan, UINT scanLines, const void *bits,
                                  const BITMAPINFO *info, UINT colorUse);
Q9WIN_EXPORT int WINAPI StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                                      int srcWidth, int srcHeight, const void *bits, const BITMAPINFO *info,
                                      UINT colorUse, DWORD rop);
/* bits holds scanLines rows from startScan on of a DIB of info's size. */
Q9WIN_EXPORT int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                                          UINT startScan, UINT scanLines, const void *bits, const BITMAPINFO *info,
                                          UINT colorUse);
/* Between contexts of any formats (pixels change format through their
 * colours); both rectangles are clipped to their surfaces.  Stretching takes
 * the nearest source pixel.  Negative sizes (mirroring) are refused. */
Q9WIN_EXPORT BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
                                DWORD rop);
Q9WIN_EXPORT BOOL WINAPI StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSrc, int ySrc,
                                    int srcWidth, int srcHeight, DWORD rop);

/* ---- windows ------------------------------------------------------------------------ */

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef WORD ATOM;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef HANDLE HBRUSH;
typedef HANDLE HMENU;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

/* A window procedure: what the window does with a message. */
typedef LRESULT(WINAPI *WNDPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* A window class: a name and the procedure of the windows made from it.
 * The icon, cursor, background brush and menu are not used (the window
 * manager draws the frame; a window's background is whatever it paints). */
typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra; /* must be 0 */
    int cbWndExtra; /* must be 0: per-window data goes in GWLP_USERDATA */
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

/* What WM_CREATE's lParam points to. */
typedef struct tagCREATESTRUCTA {
    void *lpCreateParams; /* CreateWindowExA's last argument */
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time; /* milliseconds of a monotonic clock */
    POINT pt;
} MSG;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase; /* the invalidation asked for the background to be erased */
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
} PAINTSTRUCT;

/* Messages.  Each is sent (the procedure called at once) or posted (queued
 * for GetMessageA) as Windows does it:
 *   CreateWindowExA sends WM_CREATE, then WM_SIZE;
 *   ShowWindow sends WM_SHOWWINDOW, and on showing a window that is not the
 *     active one: WM_ACTIVATE (WA_INACTIVE) and WM_KILLFOCUS to the window
 *     that was active, then WM_QUERYNEWPALETTE, WM_ACTIVATE (WA_ACTIVE) and
 *     WM_SETFOCUS to the window shown;
 *   a window of the display getting the keyboard focus is activated the same way;
 *   MoveWindow, SetWindowPos and a resize by the window manager send WM_SIZE,
 *     and what became visible is invalidated;
 *   the window manager's close button sends WM_CLOSE, whose default
 *     (DefWindowProcA) is DestroyWindow, which sends WM_DESTROY;
 *   keys and the mouse post WM_KEYDOWN, WM_KEYUP, WM_LBUTTONDOWN,
 *     WM_LBUTTONUP, WM_MOUSEMOVE and WM_MOUSEWHEEL; TranslateMessage posts
 *     WM_CHAR for a key that types a character;
 *   WM_PAINT is made by GetMessageA/PeekMessageA for a shown window whose
 *     update area (the bounding rectangle of what was invalidated) is not
 *     empty, when no posted message is waiting; WM_TIMER after that;
 *   a foreground realisation that changes the 8-bit system palette sends
 *     WM_PALETTECHANGED (wParam: the window realising, 0 for the screen) to
 *     every other window made by CreateWindowExA.  It is delivered at the next
 *     GetMessageA or PeekMessageA, before posted messages, as a message sent
 *     from another thread is, so the procedure never runs in the middle of
 *     the drawing call that realised the palette. */
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_SHOWWINDOW 0x0018u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_TIMER 0x0113u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_MOUSEWHEEL 0x020Au
#define WM_QUERYNEWPALETTE 0x030Fu
#define WM_PALETTECHANGED 0x0311u
#define WM_USER 0x0400u

/* WM_ACTIVATE's low word of wParam. */
#define WA_INACTIVE 0
#define WA_ACTIVE 1
/* WM_SIZE's wParam. */
#define SIZE_RESTORED 0
/* Mouse messages' wParam. */
#define MK_LBUTTON 0x0001u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define WHEEL_DELTA 120

#define LOWORD(v) ((WORD)((uintptr_t)(v)&0xFFFF))
#define HIWORD(v) ((WORD)(((uintptr_t)(v) >> 16) & 0xFFFF))
#define MAKELPARAM(low, high) ((LPARAM)(DWORD)(((WORD)(low)) | ((DWORD)((WORD)(high)) << 16)))
/* The signed client coordinates of a mouse message. */
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
/* The wheel's turn in WHEEL_DELTA steps, away from the user positive. */
#define GET_WHEEL_DELTA_WPARAM(wp) ((short)HIWORD(wp))

/* Virtual keys (WM_KEYDOWN's wParam); letters and digits are their
 * upper-case ASCII codes.  A key's scan code (bits 16-23 of lParam) is the
 * display's key code. */
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_F1 0x70
#define VK_OEM_PLUS 0xBB
#define VK_OEM_MINUS 0xBD

/* Window styles: every window is an overlapped top-level window, and only
 * WS_VISIBLE changes what CreateWindowExA does. */
#define WS_OVERLAPPED 0x00000000u
#define WS_OVERLAPPEDWINDOW 0x00CF0000u
#define WS_VISIBLE 0x10000000u
#define CW_USEDEFAULT ((int)0x80000000)
#define CS_HREDRAW 0x0002u
#define CS_VREDRAW 0x0001u

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOACTIVATE 0x0010u

#define GWLP_USERDATA (-21)

/* The class's name (any case) and procedure; 0 for a null procedure or
 * name, extra bytes asked for, or a name already registered. */
Q9WIN_EXPORT ATOM WINAPI RegisterClassA(const WNDCLASSA *windowClass);
/* FALSE while a window of the class exists. */
Q9WIN_EXPORT BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);

/* A top-level window of a registered class whose client area is width x
 * height pixels (CW_USEDEFAULT: 640 x 480): the window has no frame of its
 * own, the window manager puts its frame around the client area.  The client
 * surface is in the simulated screen's format (Q9_DISPLAY_BITS) and black at
 * first, and the whole of it is invalid.  With an X display reachable
 * ($DISPLAY set, and $Q9_SCREEN not "memory") the window is also a window on
 * that display, showing the client surface converted to the display's
 * colours; otherwise it lives in memory only, and everything else works the
 * same.  x and y place it (CW_USEDEFAULT: where the window manager likes).
 * Sends WM_CREATE (a procedure answering -1 makes the call fail and destroy
 * the window) and WM_SIZE; WS_VISIBLE shows it.  parent must be 0; 0 on
 * failure. */
Q9WIN_EXPORT HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                         void *param);
/* A stand-in window without a class, procedure or display window, for
 * tests: a client surface of the given size in the screen's pixel format,
 * black (index 0) at first; it becomes the active and focus window, without
 * messages.  0 for a size below 1 or above 32768 on a side. */
Q9WIN_EXPORT HWND WINAPI q9win_CreateWindow(int width, int height);
/* Sends WM_DESTROY (to a window with a procedure), then the window, its
 * display window, timers and queued messages go. */
Q9WIN_EXPORT BOOL WINAPI DestroyWindow(HWND window);
Q9WIN_EXPORT BOOL WINAPI IsWindow(HWND window);
/* Returns whether the window was shown before. */
Q9WIN_EXPORT BOOL WINAPI ShowWindow(HWND window, int command);
/* Sends WM_PAINT at once when the update area is not empty. */
Q9WIN_EXPORT BOOL WINAPI UpdateWindow(HWND window);
/* WM_CLOSE destroys the window, WM_PAINT validates the update area; every
 * other message is answered 0. */
Q9WIN_EXPORT LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* Waits for the next message for the window (0: any; the thread's own posts
 * with window 0 included) whose number lies in [first, last] (both 0: any)
 * and removes it from the queue.  Returns 1, 0 for WM_QUIT, and -1 when no
 * message can ever come: the display connection failed (the reason is
 * printed once on standard error; the windows live on in memory), or there
 * is no display, no timer and nothing queued.  Before it waits, every
 * window's newly drawn pixels go to the display. */
Q9WIN_EXPORT BOOL WINAPI GetMessageA(MSG *message, HWND window, UINT first, UINT last);
/* As GetMessageA without waiting: FALSE when nothing is there.  PM_REMOVE
 * takes the message out of the queue. */
Q9WIN_EXPORT BOOL WINAPI PeekMessageA(MSG *message, HWND window, UINT first, UINT last, UINT remove);
/* Posts WM_CHAR for a WM_KEYDOWN whose key types a character (with the
 * shift state it was pressed with); TRUE when it did. */
Q9WIN_EXPORT BOOL WINAPI TranslateMessage(const MSG *message);
/* Calls the message's window procedure (a WM_TIMER with a callback in
 * lParam calls that) and returns its answer. */
Q9WIN_EXPORT LRESULT WINAPI DispatchMessageA(const MSG *message);
/* GetMessageA returns WM_QUIT (wParam: code) once the queue holds nothing older. */
Q9WIN_EXPORT void WINAPI PostQuitMessage(int code);
/* Window 0 posts to the thread itself.  FALSE for a window that is not live. */
Q9WIN_EXPORT BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
/* Calls the window procedure at once; 0 for a window without one. */
Q9WIN_EXPORT LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* The update area and a context for the client area; the update area is
 * valid from then on.  EndPaint gives the context back and shows what the
 * paint drew (and the whole painted rectangle) on the display. */
Q9WIN_EXPORT HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT *paint);
Q9WIN_EXPORT BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT *paint);
/* Adds the rectangle (the whole client area for a null rect) to the
 * window's update area, so a WM_PAINT comes; recorded for tests. */
Q9WIN_EXPORT BOOL WINAPI InvalidateRect(HWND window, const RECT *rect, BOOL erase);
/* Takes the rectangle (a null one: all) out of the update area (kept as one
 * bounding rectangle, so only what covers a whole side of it shrinks it). */
Q9WIN_EXPORT BOOL WINAPI ValidateRect(HWND window, const RECT *rect);
/* The update area's bounding rectangle; FALSE when it is empty. */
Q9WIN_EXPORT BOOL WINAPI GetUpdateRect(HWND window, RECT *rect, BOOL erase);
/* Moves the client area's pixels by (dx, dy) (on the display too, by the
 * server, so nothing is sent again for them) and invalidates what they
 * uncovered.  rect and clip must be null. */
Q9WIN_EXPORT BOOL WINAPI ScrollWindow(HWND window, int dx, int dy, const RECT *rect, const RECT *clip);

/* The title (on the display, the window's name); copies at most size - 1
 * bytes and a terminator, returns the length copied. */
Q9WIN_EXPORT BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
Q9WIN_EXPORT int WINAPI GetWindowTextA(HWND window, LPSTR text, int size);
/* Sizes are the client area's (there is no frame); resizing sends WM_SIZE
 * and, with repaint, invalidates what became visible. */
Q9WIN_EXPORT BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
/* after must be 0 (the stacking order is the window manager's). */
Q9WIN_EXPORT BOOL WINAPI SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags);
/* Only GWLP_USERDATA: a value the program keeps with the window.  Set
 * returns the previous value. */
Q9WIN_EXPORT LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
Q9WIN_EXPORT LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);

/* A timer posting WM_TIMER (wParam: id) every interval milliseconds (at
 * least 10), or calling callback instead through DispatchMessageA.  Window 0
 * makes a new id; returns the id, 0 on failure. */
typedef void(WINAPI *TIMERPROC)(HWND window, UINT message, uintptr_t id, DWORD time);
Q9WIN_EXPORT uintptr_t WINAPI SetTimer(HWND window, uintptr_t id, UINT interval, TIMERPROC callback);
Q9WIN_EXPORT BOOL WINAPI KillTimer(HWND window, uintptr_t id);

/* Whether a key was down at the last key or mouse message: bit 15 set when
 * it was (VK_SHIFT, VK_CONTROL). */
Q9WIN_EXPORT short WINAPI GetKeyState(int virtualKey);

/* The window with the keyboard focus and the active window: the last one
 * shown or given the focus by the display, else the newest live window; 0
 * while no window exists. */
Q9WIN_EXPORT HWND WINAPI GetFocus(void);
Q9WIN_EXPORT HWND WINAPI GetActiveWindow(void);
Q9WIN_EXPORT BOOL WINAPI GetClientRect(HWND window, RECT *rect);
/* What a person would see in the client area: red, green, blue bytes per
 * pixel, rows top-down, no padding, each pixel's colour as the screen shows
 * it now.  size must hold width x height x 3 bytes; FALSE otherwise. */
Q9WIN_EXPORT BOOL WINAPI q9win_ReadWindowPixels(HWND window, BYTE *rgb, size_t size);

/* A new context for a window's client area, or for the screen with window 0;
 * ReleaseDC gives it back (returns 1 when it was released, 0 otherwise) and
 * shows what was drawn through it on the display. */
Q9WIN_EXPORT HDC WINAPI GetDC(HWND window);
Q9WIN_EXPORT int WINAPI ReleaseDC(HWND window, HDC dc);

/* Fills a rectangle of the surface behind a context with black
 * (BLACKNESS: pixel value 0) or white (WHITENESS: the device's white). */
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u
Q9WIN_EXPORT BOOL WINAPI PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
/* Sends every window's newly drawn pixels to the display and waits until
 * the server has them (one round trip); TRUE without a display. */
Q9WIN_EXPORT BOOL WINAPI GdiFlush(void);

/* The display window showing a window (an X window id), 0 for a window that
 * lives in memory only. */
Q9WIN_EXPORT DWORD WINAPI q9win_GetDisplayWindow(HWND window);
/* Pixels sent to the display since the process started. */
Q9WIN_EXPORT uint64_t WINAPI q9win_DisplayPixelsSent(void);

/* ---- clipboard ------------------------------------------------------------------------ */

/* One clipboard per process, holding a device-independent bitmap (a packed
 * DIB in a movable block) and a logical palette.  Data set on it belongs to
 * it from then on; EmptyClipboard frees it (GlobalFree, DeleteObject). */
#define CF_DIB 8u
#define CF_PALETTE 9u
/* Opens it for a window (0 allowed); FALSE while it is open already, for a
 * window that does not exist, or while q9win_SetClipboardUnavailable holds it. */
Q9WIN_EXPORT BOOL WINAPI OpenClipboard(HWND owner);
Q9WIN_EXPORT BOOL WINAPI CloseClipboard(void);
/* Frees what it holds; the window that opened it becomes its owner. */
Q9WIN_EXPORT BOOL WINAPI EmptyClipboard(void);
/* The handle on success (the clipboard's from then on), replacing and freeing
 * data of the same format; 0 when it is not open, for another format, or for
 * a handle that is not a live block (CF_DIB) or palette (CF_PALETTE). */
Q9WIN_EXPORT HANDLE WINAPI SetClipboardData(UINT format, HANDLE data);
/* The clipboard's handle (it stays the clipboard's); 0 when it is not open or holds none. */
Q9WIN_EXPORT HANDLE WINAPI GetClipboardData(UINT format);
Q9WIN_EXPORT BOOL WINAPI IsClipboardFormatAvailable(UINT format);
Q9WIN_EXPORT HWND WINAPI GetClipboardOwner(void);

/* The desktop's clipboard.  With an X display reachable ($DISPLAY set and
 * $Q9_SCREEN not "memory"), the clipboard is also the display's CLIPBOARD
 * selection:
 *   - CloseClipboard after the clipboard was emptied or set, with a DIB on
 *     it, makes the process the selection's owner, offering the DIB as
 *     image/bmp (a BMP file: the DIB behind a 14-byte file header, its colour
 *     table as it is) and, when the image library gave a PNG converter, as
 *     image/png (made at the first request for it), with TARGETS, TIMESTAMP
 *     and MULTIPLE; an image larger than one request goes in pieces (INCR).
 *     Closed without a DIB, the selection is given up.
 *   - The selection is served by a thread of the display module's own, on a
 *     connection of its own: the image is served whether or not the
 *     program reads its messages (a console program serves it as well as a
 *     windowed one), while the process runs; at exit it is handed to a
 *     clipboard manager when one runs (SAVE_TARGETS), which gets up to three
 *     seconds to take it.  The window service's connection is not touched.
 *   - Another program taking the selection frees what the clipboard held:
 *     IsClipboardFormatAvailable then answers for that program's data.
 *   - While the clipboard holds nothing (and was not emptied or set since it
 *     was opened), GetClipboardData(CF_DIB) asks the program holding the
 *     selection for the best image it offers that can be read (image/png,
 *     image/bmp, image/jpeg, image/tiff, image/gif, in that order; all but
 *     image/bmp need the image library's reader) and returns it as a packed
 *     DIB of 4, 8 or 24 bits, with CF_PALETTE its colour table for a palette
 *     image; both are freed when the clipboard is closed.  An offer whose
 *     bytes are not the type it names, or that is damaged or truncated,
 *     gives 0, and q9win_ClipboardFailureReason says why.
 *     IsClipboardFormatAvailable(CF_DIB) asks the owner's targets (one round
 *     trip); CF_PALETTE of another program is known only once its image was
 *     taken in this opening.
 * Without a display (or with one that cannot be reached) it is this
 * process's alone, as above. */
/* What the image library gives the stand-in for the conversions the stand-in
 * cannot do itself; each may be null.  dibToPng makes a PNG file of a packed
 * DIB, in memory from malloc that the caller frees; it is called on the
 * clipboard's serving thread and touches no state it shares with other
 * calls.  fileToDib reads an image file's bytes (the extension "png", "bmp",
 * "jpg", "tif" or "gif" says which format) into a new packed DIB (a movable
 * block, the caller's) of 4, 8 or 24 bits, or gives 0 with the reason in
 * words in reason; it is called in the thread that called GetClipboardData. */
typedef struct Q9WIN_CLIPBOARD_CONVERTERS {
    BOOL (*dibToPng)(const void *dib, size_t size, void **png, size_t *pngSize);
    HGLOBAL (*fileToDib)(const void *bytes, size_t size, const char *extension, char *reason, DWORD reasonSize);
} Q9WIN_CLIPBOARD_CONVERTERS;
/* Copies the converters (null: none); the image library's start-up gives them. */
Q9WIN_EXPORT void WINAPI q9win_SetClipboardConverters(const Q9WIN_CLIPBOARD_CONVERTERS *converters);
/* Why the last look at the desktop's clipboard (IsClipboardFormatAvailable,
 * GetClipboardData) found no image: "the desktop clipboard holds no image
 * this program reads (it offers UTF8_STRING)", "the image/bmp offered is
 * truncated: ..."; "" when it found one or did not look. */
Q9WIN_EXPORT const char *WINAPI q9win_ClipboardFailureReason(void);
/* TRUE while what the clipboard holds is offered on the desktop's selection. */
Q9WIN_EXPORT BOOL WINAPI q9win_ClipboardOnDesktop(void);
/* Waits until another program takes the selection from us (TRUE; at once
 * when we offer nothing) or timeoutMs passes (FALSE; -1 waits for ever). */
Q9WIN_EXPORT BOOL WINAPI q9win_WaitClipboardTaken(int timeoutMs);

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
Q9WIN_EXPORT BOOL WINAPI q9win_RegisterResource(HMODULE module, LPCSTR type, LPCSTR name, const void *data, DWORD size);

/* ---- system ---------------------------------------------------------------- */

#define MB_OK 0x00000000u
#define MB_ICONHAND 0x00000010u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_TASKMODAL 0x00002000u
#define IDOK 1

/* Prints "caption: text" to standard error, records it and answers IDOK. */
Q9WIN_EXPORT int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
/* The Windows directory: $Q9_WINDIR, default ~/.cache/q9img (created on
 * demand).  Returns the length copied, or the size needed when it does not
 * fit; 0 when neither Q9_WINDIR nor HOME is set (there is no folder of this
 * user's own to name, and a shared one will not do). */
Q9WIN_EXPORT UINT WINAPI GetWindowsDirectoryA(LPSTR buffer, UINT size);

/* ---- the profile and the printer ------------------------------------------------ */

/* The Windows profile is the ini file $Q9_PROFILE (default
 * ~/.config/q9img/win.ini), read afresh on every call; "[windows]
 * device=NAME,DRIVER,PORT" names the default printer.  Without that entry,
 * the system's default printer stands there, as on Windows: CUPS's default
 * destination QUEUE as "QUEUE,CUPS,QUEUE", when one is set.  Copies the value of
 * key in section (both matched in any case; blanks around the value and
 * enclosing quotes dropped) or, when there is none, the default without its
 * trailing blanks; cut to fit size with its terminator.  A null key lists the
 * section's keys, a null section the sections, each name ended by a null and
 * the list by a second one.  Returns the characters copied, terminators not
 * counted (size - 1, or size - 2 for a list, when the text was cut). */
Q9WIN_EXPORT DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size);

/* The printer driver "PDF" (any case): CreateDCA("PDF", device, port, 0)
 * makes a printer context whose jobs are written as PDF files at the path
 * `port`.  The driver "CUPS" makes one whose jobs are sent, as PDF
 * documents, to the CUPS queue `port` names (null, "" or "default": CUPS's
 * default destination), through the scheduler libcups finds (CUPS_SERVER,
 * the client configuration, else the local one).  The device name chooses
 * the sheet and the resolution, word by word: "Letter", "A4" or "Legal" (any
 * case) and a number of dots per inch from 72 to 2400, e.g. "A4 600"; other
 * words only name the device.  Letter at 300 dpi when it chooses nothing.  0
 * for another driver, a PDF printer without a port, a resolution out of
 * range, or when the printer module (libq9print.so, beside this library;
 * it holds the PDF writer and the CUPS client and is loaded with the first
 * printer context) cannot be loaded.
 *
 * The PDF document is PDF 1.5 with its title (STARTDOC's input, or the
 * "title" setting below), its producer and its date.  Images of 1 bit are
 * stored in CCITT Group 4, true-colour ones losslessly (Flate) or, with the
 * "jpeg-quality" setting, as JPEG of that quality, the others in Flate.
 *
 * GetDeviceCaps answers for a printer: TECHNOLOGY DT_RASPRINTER; HORZRES,
 * VERTRES, PHYSICALWIDTH and PHYSICALHEIGHT the sheet in device pixels (the
 * whole sheet is printable, PHYSICALOFFSETX/Y are 0); LOGPIXELSX and
 * LOGPIXELSY the resolution; HORZSIZE and VERTSIZE the sheet in millimetres;
 * BITSPIXEL 24; RASTERCAPS RC_STRETCHDIB.
 *
 * StretchDIBits on a printer, between STARTDOC and ENDDOC, with SRCCOPY and
 * DIB_RGB_COLORS, places the source rectangle (inside the DIB; counted from
 * the first stored row) on the current page over the device rectangle,
 * losslessly at the DIB's own depth; it returns the source rectangle's
 * height, or 0 when it placed nothing.  Deleting a printer context in the
 * middle of a job abandons the job. */
#define HORZSIZE 4
#define VERTSIZE 6
#define TECHNOLOGY 2
#define DT_RASPRINTER 2
#define PHYSICALWIDTH 110
#define PHYSICALHEIGHT 111
#define PHYSICALOFFSETX 112
#define PHYSICALOFFSETY 113

/* Printer escapes.  Each returns a positive value on success, SP_ERROR on
 * failure (a frame, an end or an abort without a started document; a second
 * STARTDOC; SET_BOUNDS without its 16-byte RECT) and 0 for an escape the
 * context does not support (every escape on a context that is not a
 * printer); SP_ERROR for a context that is not live.  NEWFRAME ends the current page; ENDDOC ends the job and writes
 * its file: one page per frame, and the page drawn on since the last frame
 * when something was drawn; a job that drew nothing and ended no frame
 * fails (SP_ERROR: nothing was printed) and writes nothing.  The file is
 * written whole under a new name (GetTempFileNameA) beside the port and then
 * takes the port's place (ReplaceFileA keeps a replaced file's owner, group
 * and mode); a device or a FIFO at the port is written into once the file is
 * whole, never replaced; a link or a folder there is refused.  So an ENDDOC
 * that fails (SP_ERROR: the port's folder cannot be written, the disk is
 * full, a link or a folder at the port, a FIFO nobody reads, nothing
 * printed) leaves no
 * partial file and anything at the port as it was; the job is over either
 * way.
 * ABORTDOC drops the job.  QUERYESCSUPPORT takes the escape to ask about
 * (2 or 4 bytes) and answers 1 when it is supported. */
#define NEWFRAME 1
#define ABORTDOC 2
#define QUERYESCSUPPORT 8
#define STARTDOC 10
#define ENDDOC 11
#define SET_BOUNDS 4109
#define SP_ERROR (-1)
#define SP_OUTOFMEMORY (-5)
Q9WIN_EXPORT int WINAPI Escape(HDC dc, int code, int inSize, LPCSTR in, void *out);

/* Why the last failed ENDDOC wrote no file or sent no job ("PATH: words",
 * "QUEUE: words"); FALSE, and an empty text, when the last ENDDOC that wrote
 * succeeded. */
Q9WIN_EXPORT BOOL WINAPI q9win_GetPrinterFailure(LPSTR buffer, UINT size);
/* The CUPS job id of the last ENDDOC that sent a job to a queue; 0 when it
 * wrote a file, printed nothing or failed. */
Q9WIN_EXPORT DWORD WINAPI q9win_GetPrinterJobId(void);
/* A printer context's settings, kept for its jobs: "title" the document's
 * name; "jpeg-quality" 1 to 100 stores true-colour images as JPEG of that
 * quality, 0 (the default) losslessly.  FALSE for a context that is no
 * printer, another name, or a value out of range. */
Q9WIN_EXPORT BOOL WINAPI q9win_SetPrinterSetting(HDC dc, LPCSTR name, LPCSTR value);

/* ---- test hooks -------------------------------------------------------------- */

typedef enum q9win_FaultKind {
    Q9WIN_FAULT_ALLOC = 0, /* GlobalAlloc, GlobalReAlloc */
    Q9WIN_FAULT_LOCK = 1,  /* GlobalLock */
    Q9WIN_FAULT_OPEN = 2,  /* CreateFileA, GetTempFileNameA */
    Q9WIN_FAULT_READ = 3,  /* ReadFile */
    Q9WIN_FAULT_WRITE = 4, /* WriteFile, SetEndOfFile, FlushFileBuffers */
    Q9WIN_FAULT_SEEK = 5,  /* SetFilePointer */
    Q9WIN_FAULT_GDI = 6,   /* CreatePalette, CreateCompatibleBitmap, CreateCompatibleDC */
    Q9WIN_FAULT_KINDS = 7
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

/* The most slots each handle table (memory, files, device contexts, GDI
 * objects, windows, modules) grows to: 262,144 by default, which is also the
 * most; n is taken into 1..262,144.  A table that holds that many takes its
 * freed slots again, and when none is left the one retired longest ago (a
 * slot retires when its 1,024 generations are used up), so allocation never
 * runs out for good; a table that holds more keeps them.  For tests of a full
 * table; returns the previous limit. */
Q9WIN_EXPORT DWORD WINAPI q9win_SetHandleSlotLimit(DWORD n);

/* The largest block GlobalAlloc hands out (default 0x7FFFFFFF, as a 32-bit
 * process could hope for); returns the previous limit. */
Q9WIN_EXPORT size_t WINAPI q9win_SetMaxBlockSize(size_t bytes);
/* Whether blocks of 4 MB and more are advised to use huge pages (on by
 * default; Q9_HUGE_PAGES=0 in the environment starts with it off): new
 * large blocks then fill without a page fault per 4 KB.  Returns the
 * previous setting. */
Q9WIN_EXPORT BOOL WINAPI q9win_SetHugePageAdvice(BOOL on);

Q9WIN_EXPORT DWORD WINAPI q9win_LiveBlockCount(void);
Q9WIN_EXPORT DWORD WINAPI q9win_OpenFileCount(void);
/* Live device contexts, GDI objects (palettes, bitmaps) and windows, stock
 * objects not included. */
Q9WIN_EXPORT DWORD WINAPI q9win_GdiObjectCount(void);

/* Invalidations recorded by InvalidateRect, oldest first. */
Q9WIN_EXPORT DWORD WINAPI q9win_InvalidationCount(void);
Q9WIN_EXPORT BOOL WINAPI q9win_GetInvalidation(DWORD i, HWND *window, RECT *rect, BOOL *erase);
Q9WIN_EXPORT void WINAPI q9win_ClearInvalidations(void);

/* The screen as it is at start: the static colours back in the system
 * palette, its free entries black and unused, static use; the screen's own
 * surface cleared.  For tests that start the library on another depth. */
Q9WIN_EXPORT void WINAPI q9win_ResetScreen(void);

/* While set, OpenClipboard fails, as when another program has it open. */
Q9WIN_EXPORT void WINAPI q9win_SetClipboardUnavailable(BOOL unavailable);
/* Transfers of the desktop's clipboard so far: served whole, served in
 * pieces (INCR), received whole, received in pieces. */
Q9WIN_EXPORT void WINAPI q9win_ClipboardTransfers(DWORD counts[4]);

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
