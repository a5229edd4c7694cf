/*
 * q9img.h - the image library's flat C interface.
 *
 * Every function takes and returns 32-bit values (pointers are native).  An
 * ImageHandle is a movable global memory block of the stand-in (q9win.h)
 * holding one image record; the caller owns every handle a function returns
 * until q9_DestroyImage.  Failure is reported by the return value: 0 for
 * functions that return a handle, a small code for those that return a
 * status.  Only the two read calls also set the last error (q9_GetErrorInfo).
 *
 * The library keeps process-wide state and takes no locks: call it from one
 * thread at a time.
 */
#ifndef Q9IMG_H
#define Q9IMG_H

#include <stdint.h>

#include "q9win.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define Q9API __stdcall
#else
#define Q9API
#endif

#ifndef Q9IMG_EXPORT
#define Q9IMG_EXPORT __attribute__((visibility("default")))
#endif

typedef HGLOBAL ImageHandle;

/* Image kinds (q9_GetImageBitsPerPixel gives 8, 8, 24, 8 and 1). */
#define IMAGE_CMAP256 1
#define IMAGE_16COLOR 3
#define IMAGE_RGB 4
#define IMAGE_GRAY 5
#define IMAGE_BW 8

/* Public error codes: q9_GetErrorInfo and the write calls' results. */
#define Q9_OK 0
#define Q9_ERROR_OPEN 1        /* the file could not be opened or created */
#define Q9_ERROR_SEEK 2        /* the file could not be positioned */
#define Q9_ERROR_FORMAT 3      /* not the expected format, damaged, unsupported */
#define Q9_ERROR_NO_HANDLE 6   /* write: the image handle could not be locked */
#define Q9_ERROR_UNDECODABLE 9 /* recognised but cannot be decoded (FIF) */
#define Q9_ERROR_MEMORY 10     /* memory could not be allocated or locked */
#define Q9_ERROR_OTHER 65535   /* any other codec failure */

/* Format codes: the high byte of a file type, the format of an embedded read. */
#define FORMAT_TGA 1
#define FORMAT_TIF 2
#define FORMAT_PCX 3
#define FORMAT_GIF 4
#define FORMAT_BMP 5
#define FORMAT_DIB 6
#define FORMAT_DCX 8
#define FORMAT_JPG 10
#define FORMAT_FAX 11
#define FORMAT_FIF 12
#define FORMAT_GD1 13
/* Beyond the original set, as q9_GetErrorReason is: PNG files (extension
 * .png), read in every colour type and bit depth, detected by their
 * signature, read and written at an offset and through a caller's handle
 * like the others; "as is" writes each kind at its own depth. */
#define FORMAT_PNG 14
#define FORMAT_DETECT 20

/* Depth codes: the low byte of a file type. */
#define DEPTH_GRAY4 1
#define DEPTH_GRAY8 2
#define DEPTH_GRAY8_PACKED 3
#define DEPTH_CMAP256 11
#define DEPTH_CMAP16 12
#define DEPTH_RGB16 21
#define DEPTH_RGB24 22
#define DEPTH_BW 31
#define DEPTH_BW_G3 32
#define DEPTH_BW_G4 33
#define DEPTH_ASIS 41

/* A file type: (format << 8) | depth. */
#define Q9_FILE_TYPE(format, depth) ((((uint32_t)(format)) << 8) | (uint32_t)(depth))

/* ---- lifecycle ------------------------------------------------------------- */

Q9IMG_EXPORT int32_t Q9API q9_InitQ9(int32_t value); /* returns 1, does nothing */
Q9IMG_EXPORT int32_t Q9API q9_ReleaseQ9(void);       /* returns 0, does nothing */

/* ---- images ------------------------------------------------------------------ */

Q9IMG_EXPORT int32_t Q9API q9_DestroyImage(ImageHandle image);
Q9IMG_EXPORT ImageHandle Q9API q9_CopyImage(ImageHandle image);
Q9IMG_EXPORT uint32_t Q9API q9_GetImageWidth(ImageHandle image);
Q9IMG_EXPORT uint32_t Q9API q9_GetImageHeight(ImageHandle image); /* low 16 bits of the height */
Q9IMG_EXPORT uint32_t Q9API q9_GetImageBitsPerPixel(ImageHandle image);
/* Beyond the original interface, what a caller would otherwise read from the
 * locked record: the kind (IMAGE_CMAP256 ... IMAGE_BW), the number of palette
 * entries in use, the whole 32-bit height; 0 for a bad image. */
Q9IMG_EXPORT uint32_t Q9API q9_GetImageKind(ImageHandle image);
Q9IMG_EXPORT uint32_t Q9API q9_GetImageColorCount(ImageHandle image);
Q9IMG_EXPORT uint32_t Q9API q9_GetImageFullHeight(ImageHandle image);
/* Copies the first min(colour count, capacity) palette entries into entries
 * and returns how many it copied (0 for a bad image or an RGB image without
 * a palette); with entries null it returns the colour count. */
Q9IMG_EXPORT uint32_t Q9API q9_GetImagePalette(ImageHandle image, RGBQUAD *entries, uint32_t capacity);
/* Both return the previous value; -1 only reads. */
Q9IMG_EXPORT int32_t Q9API q9_SetImageXResolution(ImageHandle image, int32_t value);
Q9IMG_EXPORT int32_t Q9API q9_SetImageYResolution(ImageHandle image, int32_t value);
/* 0 and the transparent colour (blue in the low byte) when there is one; 2 when not; 1 for a bad image. */
Q9IMG_EXPORT int32_t Q9API q9_GetImageTransparencyColor(ImageHandle image, uint32_t *color);

/* ---- last error ----------------------------------------------------------------- */

Q9IMG_EXPORT uint32_t Q9API q9_GetErrorInfo(void);
/* Why the last read or write call failed, in words: "TIFF with 16 bits per
 * sample is not supported", "damaged: run-length data runs past the row",
 * "cannot read: input/output error"; or why the end of a print job failed.
 * Every read and write call starts it afresh, writes included, and so do
 * the ends of print jobs; it is empty after a success and after a failure
 * with nothing more to say than the code.  Copies at most size - 1 bytes and
 * a terminating zero into buffer (nothing when buffer is null or size 0) and
 * returns the reason's whole length, so a call with size 0 asks how long it
 * is.  An extension beside the original interface: the error codes stay what
 * they are. */
Q9IMG_EXPORT uint32_t Q9API q9_GetErrorReason(char *buffer, uint32_t size);

/* ---- files ------------------------------------------------------------------- */

/* A path that names a device, a FIFO or a socket is refused with error 1,
 * without waiting for anyone to write it; a caller's handle is used as it is. */
Q9IMG_EXPORT ImageHandle Q9API q9_ReadImageFile(const char *path);
Q9IMG_EXPORT ImageHandle Q9API q9_ReadEmbeddedImageFile(const char *path, HANDLE file, uint32_t offset,
                                                        uint32_t format);
Q9IMG_EXPORT ImageHandle Q9API q9_ReadEmbeddedImageFile_X(const char *path, HANDLE file, uint32_t offset,
                                                          uint32_t length, uint32_t format);
/* Writes through a path never lose the file that was there: the image is
 * made in a new file beside it (a name nobody can guess or take first),
 * synced, and given the path's name only once it is whole.  A replaced file
 * keeps its owner, group and mode, and one whose owner cannot be kept is not
 * replaced; other hard links of it keep the old contents.  A symbolic link or
 * a folder at the path is refused (error 1), a device written as it stands
 * once the image is whole, a FIFO only when someone reads it (error 1 at
 * once otherwise).  q9_WriteImageFile makes the file the image alone;
 * q9_WriteEmbeddedImageFile through a path leaves the rest of the file, around
 * the image at offset, as it was.  Through a caller's handle the image is
 * written where the handle stands, all of it before the call returns.  A DCX
 * write appends a page in place, under a lock, and a failed append leaves
 * the file as it was.  Offset 0xFFFFFFFF (what a failed positioning answers)
 * is refused with error 2, as it is by the embedded read. */
Q9IMG_EXPORT uint32_t Q9API q9_WriteImageFile(ImageHandle image, const char *path, uint32_t fileType);
Q9IMG_EXPORT uint32_t Q9API q9_WriteEmbeddedImageFile(ImageHandle image, const char *path, HANDLE file, uint32_t offset,
                                                      uint32_t fileType, uint32_t *pageOut);
Q9IMG_EXPORT uint32_t Q9API q9_ReadMemoryImageFile(uint32_t a, uint32_t b, uint32_t c);  /* returns 0 */
Q9IMG_EXPORT uint32_t Q9API q9_WriteMemoryImageFile(uint32_t a, uint32_t b, uint32_t c); /* returns 0 */
Q9IMG_EXPORT uint32_t Q9API q9_GetLastReadFormat(void);
/* The JPEG options, in argument order: 1 the compression level (1 to 99;
 * the writer passes 101 minus it as the quality; 30 at start-up); 2 the
 * writer mode (1 to 3, default 2); 3 the kind the reader makes; 4 the colour
 * of the reader's one-component images; 5 the writer's colour flag; 6 to 8
 * unused (always 0).  0 keeps the current value of options 2 to 5.  Refusal
 * codes: 1 to 4 for options 1 to 4, and 4 again for option 5. */
#define Q9_JPEG_READ_RGB 41     /* option 3: 24-bit RGB */
#define Q9_JPEG_READ_PALETTE 42 /* option 3: 256 colours from the codec library (the default) */
#define Q9_JPEG_READ_GRAY 43    /* option 3: grey rows, labelled as 256 colours unless option 4 is 22 */
#define Q9_JPEG_READ_COLOR 21   /* option 4: one-component reads are palette images (the default) */
#define Q9_JPEG_READ_AS_GRAY 22 /* option 4: every read is a grey image, whatever option 3 says */
#define Q9_JPEG_WRITE_COLOR 61  /* option 5: the writer's colour flag 1 (the default) */
#define Q9_JPEG_WRITE_GRAY 62   /* option 5: the writer's colour flag 0 */
Q9IMG_EXPORT int32_t Q9API q9_SetJPEGOptions(int32_t o1, int32_t o2, int32_t o3, int32_t o4, int32_t o5, int32_t o6,
                                             int32_t o7, int32_t o8);
Q9IMG_EXPORT int32_t Q9API q9_GetJPEGOptions(int32_t *p1, int32_t *p2, int32_t *p3, int32_t *p4, int32_t *p5,
                                             int32_t *p6, int32_t *p7, int32_t *p8);
/* Option Q9_TIFF_G4_WHITE_IS_ZERO: a flag; Group 4 files are written with
 * photometric 0 (white is zero) while it is set (at start-up), 1 while it is
 * clear.  The result is the previous state, Q9_TIFF_FLAG_SET or
 * Q9_TIFF_FLAG_CLEAR; value 0 only asks, Q9_TIFF_FLAG_CLEAR clears it, any
 * other value sets it.  Option Q9_TIFF_DENSITY_RULE: how the reader turns
 * a grey response curve's optical densities d into levels, 1 (at start-up)
 * 255 x 10^-d, any other value 255 - 127 d; the result is the previous value.
 * Any other option returns 0. */
#define Q9_TIFF_G4_WHITE_IS_ZERO 2
#define Q9_TIFF_DENSITY_RULE 3
#define Q9_TIFF_FLAG_CLEAR 1
#define Q9_TIFF_FLAG_SET 2
#define Q9_TIFF_DENSITY_POWER 1 /* option 3: 255 x 10^-d */
Q9IMG_EXPORT int32_t Q9API q9_SetTIFFOptions(int32_t option, int32_t value);
/* Beyond the original interface: the deflate level PNG files are written
 * at, 1 (fastest) to 9 (smallest); 2 until a caller sets another.  Returns
 * the previous level; 0 only reads it; any other value returns 0 and changes
 * nothing. */
Q9IMG_EXPORT int32_t Q9API q9_SetPNGOptions(int32_t level);
Q9IMG_EXPORT int32_t Q9API q9_SetFTTPath(const char *path); /* returns 0 */

/* ---- pages, appends and what a file holds --------------------------------------- */

/* Page `page` (0 the first) of a TIFF file (the image of its page-th
 * directory in the chain of directories) or of a DCX file, the reader chosen
 * by the extension as q9_ReadImageFile chooses it; a file of any other
 * format has page 0 only.  Page 0 is what q9_ReadImageFile reads.  Sets the
 * last error as the read calls do; a page past the last is error 3.  A TIFF
 * directory chain that comes back to a directory it passed, or that runs
 * longer than Q9_MOST_TIFF_PAGES directories, is damage (error 3). */
#define Q9_MOST_TIFF_PAGES 65535u
Q9IMG_EXPORT ImageHandle Q9API q9_ReadImageFilePage(const char *path, uint32_t page);
/* The same for an image at byte offset `offset` of a file or of a caller's
 * handle, with a format code as q9_ReadEmbeddedImageFile takes it
 * (FORMAT_DETECT too).  offset is a byte offset for every format, and the
 * TIFF file's own offsets count from it; a DCX file's page table sits at the
 * start of its file, so for DCX the offset must be 0. */
Q9IMG_EXPORT ImageHandle Q9API q9_ReadEmbeddedImagePage(const char *path, HANDLE file, uint32_t offset, uint32_t page,
                                                        uint32_t format);
/* The pages of the file (format 0: by the extension of path, FORMAT_DETECT:
 * by its first bytes) without decoding any: the directories of a TIFF
 * file, the table entries of a DCX file, 1 for every other format the
 * library inspects.  A page whose own headers are damaged still counts.  0
 * on failure, with the last error and its reason set. */
Q9IMG_EXPORT uint32_t Q9API q9_GetImagePageCount(const char *path, HANDLE file, uint32_t offset, uint32_t format);

/* Compressions a file's pixels are stored with (Q9ImageInfo.compression). */
#define Q9_COMPRESSION_UNKNOWN 0
#define Q9_COMPRESSION_NONE 1
#define Q9_COMPRESSION_RLE 2       /* PCX and Targa run lengths */
#define Q9_COMPRESSION_RLE4 3      /* BMP 4-bit run lengths */
#define Q9_COMPRESSION_RLE8 4      /* BMP 8-bit run lengths */
#define Q9_COMPRESSION_BITFIELDS 5 /* BMP bit fields, uncompressed */
#define Q9_COMPRESSION_PACKBITS 6
#define Q9_COMPRESSION_LZW 7 /* TIFF and GIF */
#define Q9_COMPRESSION_DEFLATE 8
#define Q9_COMPRESSION_CCITT_RLE 9 /* CCITT Modified Huffman */
#define Q9_COMPRESSION_GROUP3 10
#define Q9_COMPRESSION_GROUP4 11
#define Q9_COMPRESSION_JPEG 12 /* baseline or extended sequential */
#define Q9_COMPRESSION_JPEG_PROGRESSIVE 13
#define Q9_COMPRESSION_OTHER 14 /* one the library does not name (TIFF: Q9ImageInfo.fileCompression) */

/* Units of a file's resolution (Q9ImageInfo.resolutionUnit). */
#define Q9_RESOLUTION_NONE 0 /* the file gives none */
#define Q9_RESOLUTION_INCH 1
#define Q9_RESOLUTION_CENTIMETRE 2
#define Q9_RESOLUTION_METRE 3  /* BMP: pixels per metre */
#define Q9_RESOLUTION_ASPECT 4 /* no unit: the two values give the pixels' shape only */

/* What one page of a file holds, read from its headers without decoding pixels. */
typedef struct Q9ImageInfo {
    uint32_t format;    /* FORMAT_TIF ...; FORMAT_DIB for a .dib file without the BMP file header */
    uint32_t pageCount; /* the file's pages: 1 but for TIFF and DCX */
    uint32_t page;      /* this page, 0 the first */
    uint32_t width;
    uint32_t height;
    uint32_t depth;        /* the depth code nearest the file's own layout (DEPTH_BW_G4 for a Group 4 page,
                              DEPTH_RGB24 for a colour JPEG); 0 when none fits */
    uint32_t bitsPerPixel; /* of the file's samples: bits per sample times samples per pixel */
    uint32_t samplesPerPixel;
    uint32_t compression;     /* Q9_COMPRESSION_... */
    uint32_t fileCompression; /* the format's own compression number (TIFF's tag, BMP's field), else 0 */
    uint32_t kind;            /* the image kind a read makes (JPEG: under the JPEG options now set) */
    uint32_t colorCount;      /* palette entries the file carries for a palette image, else 0 */
    uint32_t xResolution;     /* hundredths of a pixel per unit (30000 for 300 dpi); 0 when none */
    uint32_t yResolution;
    uint32_t resolutionUnit;   /* Q9_RESOLUTION_... */
    uint32_t hasTransparency;  /* 1 when the file names a transparent colour */
    uint32_t transparentColor; /* that colour, blue in the low byte (GIF) */
} Q9ImageInfo;

/* Fills info for page `page` of the file (format 0: by the extension of
 * path, FORMAT_DETECT: by its first bytes; offset and file as for
 * q9_ReadEmbeddedImagePage) from its headers alone: a file whose pixel data
 * is cut off or damaged is still described.  Returns 0 or a public error
 * code (3 also for a format whose headers the library does not inspect,
 * such as raw fax pages and GD1 files, which only a read describes), and
 * sets the last error and its reason.  Nothing is allocated for the caller. */
Q9IMG_EXPORT uint32_t Q9API q9_InspectImageFile(const char *path, HANDLE file, uint32_t offset, uint32_t format,
                                                uint32_t page, Q9ImageInfo *info);

/* Every page at once, in one pass over the file (a TIFF file's chain of
 * directories is walked once): fills pages[0 .. min(count, capacity) - 1]
 * as q9_InspectImageFile would for each page and returns the file's page
 * count; capacity 0 (pages may then be null) only counts.  0 on failure,
 * with the last error and its reason set, and nothing filled. */
Q9IMG_EXPORT uint32_t Q9API q9_InspectImageFilePages(const char *path, HANDLE file, uint32_t offset, uint32_t format,
                                                     Q9ImageInfo *pages, uint32_t capacity);

/* Appends the image as a new last page of a TIFF or DCX file at path, made
 * when there is none; the file type's format must be FORMAT_TIF or
 * FORMAT_DCX, its depth one their page writes take (not DEPTH_ASIS).  The
 * append happens in place under a lock on the whole file, so that appends
 * from several processes follow one another and every page is kept; a
 * failed append leaves the file byte for byte as it was, a failed first page
 * no file.  A symbolic link, a FIFO or a device at path is refused (error 1).
 * TIFF pages are appended to classic little-endian files (II), which are
 * what the library writes; a big-endian or BigTIFF file is refused (error 3).
 * *pageOut (when not null) gets the new page's index, 65535 on failure.
 * Returns a public error code as q9_WriteImageFile does. */
Q9IMG_EXPORT uint32_t Q9API q9_AppendImageFile(ImageHandle image, const char *path, uint32_t fileType,
                                               uint32_t *pageOut);

/* ---- display settings (setters that also get) ------------------------------------- */

/* Each stores an accepted value and returns the previous one; 0 only reads;
 * any other value returns 0 and changes nothing. */

/* How a true-colour image is shown on an 8-bit screen in share mode 1: */
#define Q9_PALETTE_MODE_DEFAULT 1 /* the default 256 colours through the built-in inverse map */
#define Q9_PALETTE_MODE_SAMPLED 3 /* its own, from every 4th pixel of every 4th row (at start-up) */
#define Q9_PALETTE_MODE_EVERY 4   /* its own palette, from every pixel */
Q9IMG_EXPORT int32_t Q9API q9_Set256ColorPaletteMode(int32_t mode);
/* How pixels come down to the palette on an 8-bit screen, and on a 4-bit
 * screen (where only Q9_METHOD_DIFFUSE differs; 1, 4 and 5 are stored): */
#define Q9_METHOD_DEVICE 1   /* the image's own pixels and palette to the device, which matches colours */
#define Q9_METHOD_DIFFUSE 3  /* error diffusion (the 4-bit screen's start-up method) */
#define Q9_METHOD_16_OTHER 4 /* 4-bit screens only: accepted and stored */
#define Q9_METHOD_NEAREST 5  /* nearest colour (the 8-bit screen's start-up method) */
Q9IMG_EXPORT int32_t Q9API q9_Set256ColorDisplayMethod(int32_t method); /* 1, 3, 5 */
Q9IMG_EXPORT int32_t Q9API q9_Set16ColorDisplayMethod(int32_t method);  /* 1, 3, 4, 5 */
/* 1 (at start-up) or 2, stored and read by nothing else. */
#define Q9_16_PALETTE_MODE_1 1
#define Q9_16_PALETTE_MODE_2 2
Q9IMG_EXPORT int32_t Q9API q9_Set16ColorPaletteMode(int32_t mode);
/* How images share the display palette; going back to 1 releases the inverse
 * map the mode being left used. */
#define Q9_SHARE_OWN_PALETTE 1     /* each image brings its palette, the display palette while it is drawn (start-up) */
#define Q9_SHARE_DISPLAY_PALETTE 2 /* images are reduced to the display palette, which stays as it is */
#define Q9_SHARE_DEFAULT_PALETTE 3 /* every image in the default 256 colours */
Q9IMG_EXPORT int32_t Q9API q9_SetPaletteShareMode(int32_t mode);
/* Any non-zero factor is stored (low 16 bits); returns the previous one. */
Q9IMG_EXPORT int32_t Q9API q9_SetDisplayZoomFactor(int32_t factor);

/* ---- display palette and drawing ------------------------------------------------ */

/* Draws an image, or the rectangle rect of it (null: the whole image), with
 * the rectangle's top-left corner at (x, y) of the device, each pixel as
 * zoom x zoom device pixels.  On 4- and 8-bit screens the image is shown
 * with the display palette the settings above choose.  Only the part the
 * device shows (its clip box: a window's client area, a memory context's
 * bitmap) is converted, so a huge zoom into a small window costs what the
 * window shows; error diffusion starts at the edge of that part.  Returns 0,
 * also when the rectangle or the device leaves nothing to draw, or:
 *   1 the image handle is null, not an image or cannot be locked;
 *   2 a scratch image, the run-time colour map or the error rows cannot be had;
 *   3 the colour quantizer failed;
 *   4 the built-in colour map cannot be loaded, or the run-time map of share mode 2 cannot be had;
 *   5 the band header or its logical palette cannot be had;
 *   6 the band buffer cannot be had, or the band cannot be handed to the device
 *     (hdc is not a device context, or the output is too large for it). */
Q9IMG_EXPORT int32_t Q9API q9_DisplayImage(ImageHandle image, const RECT *rect, HDC hdc, int32_t x, int32_t y);
/* As q9_DisplayImage, but where a pixel's colour-table colour equals *color
 * (blue in the low byte; blue, green and red compared) the device is left
 * as it was.  A null color draws plainly.  Returns what q9_DisplayImage
 * returns for the same drawing: 0, or the code of what stopped it. */
Q9IMG_EXPORT int32_t Q9API q9_DisplayOverlayImage(ImageHandle image, const RECT *rect, HDC hdc, int32_t x, int32_t y,
                                                  const uint32_t *color);
/* Renders into a new bitmap compatible with hdc, of the output size, instead
 * of drawing; the caller owns it (DeleteObject).  0 on any failure. */
Q9IMG_EXPORT HBITMAP Q9API q9_RenderImageToDDB(ImageHandle image, const RECT *rect, HDC hdc);

/* Takes an application palette's colours (up to 256; the palette stays the
 * caller's) as the display palette, which share mode 2 reduces images to;
 * with realize, realises it in the active window.  Returns 0. */
Q9IMG_EXPORT int32_t Q9API q9_SetQ9DisplayPalette(HPALETTE palette, int32_t realize);
/* A new logical palette of the 256 display palette colours (the caller's), or 0. */
Q9IMG_EXPORT HPALETTE Q9API q9_GetQ9DisplayPalette(void);
/* A new logical palette of the 256 system palette entries, as the active
 * window's context reads them (black where the screen has none), or 0. */
Q9IMG_EXPORT HPALETTE Q9API q9_GetSystemPalette(void);
/* For the palette-change messages: realises the palette of the last drawing
 * in the window and returns how many system entries changed (0 before any
 * drawing); when some did, the whole client area is invalidated, erased when
 * erase is not 0. */
Q9IMG_EXPORT int32_t Q9API q9_ProcessPaletteChangeMsg(HWND window, int32_t erase);

/* ---- palettes ------------------------------------------------------------------------- */

/* One logical palette (256 entries, the caller's to delete) for count images
 * of 8 or 24 bits; other images contribute nothing.  flags: bits 0-2 equal
 * to 4 sample every pixel, any other value every fourth pixel of every fourth
 * row; 0x80 leaves the system's reserved colours at both ends (the screen's
 * own on an 8-bit screen, the 20 static colours elsewhere).  0 for a count
 * of 0, a null array or an image that cannot be read. */
#define Q9_PALETTE_EVERY_PIXEL 0x04u
#define Q9_PALETTE_RESERVE_SYSTEM 0x80u
Q9IMG_EXPORT HPALETTE Q9API q9_CreateMultiImagePalette(const ImageHandle *images, uint32_t count, uint32_t flags);
/* Remaps an 8-bit image's pixels to the nearest colours of palette (which
 * stays the caller's) and gives it those colours; positions past the
 * palette's entries become black; kind and colour count are kept.  0 done,
 * 1 a bad image, 2 not 8 bits per pixel, 3 not a palette (nothing changed). */
Q9IMG_EXPORT int32_t Q9API q9_ReplaceImagePalette(ImageHandle image, HPALETTE palette, int32_t reserved);

/* ---- conversions ------------------------------------------------------------------- */

/* Each returns a new image (the source is left alone), or 0. */
Q9IMG_EXPORT ImageHandle Q9API q9_ConvertToRGB(ImageHandle image);
/* A grey image with the grey ramp (a grey source keeps its own palette). */
Q9IMG_EXPORT ImageHandle Q9API q9_ConvertToGray(ImageHandle image);
/* A grey image relabelled as 256 colours, same pixels and palette; 0 for any other kind. */
Q9IMG_EXPORT ImageHandle Q9API q9_GrayToCMap(ImageHandle image);
/* An RGB image reduced to at most 236 colours by the octree quantizer;
 * method 3 maps with error diffusion, any other value without.  0 for a
 * source that is not IMAGE_RGB. */
Q9IMG_EXPORT ImageHandle Q9API q9_RGBToCMap256(ImageHandle image, int32_t method);
/* To the standard 16 colours by error diffusion (the second argument is not used). */
Q9IMG_EXPORT ImageHandle Q9API q9_ConvertTo16Color(ImageHandle image, int32_t unused);
/* To black and white by error diffusion against a threshold of 127 (the second argument is not used). */
Q9IMG_EXPORT ImageHandle Q9API q9_ConvertToBW(ImageHandle image, int32_t unused);

/* ---- editing -------------------------------------------------------------------------- */

/* A rectangle (right and bottom exclusive) is clipped to the image; null means the whole image. */
Q9IMG_EXPORT ImageHandle Q9API q9_Crop(ImageHandle image, const RECT *rect);
Q9IMG_EXPORT int32_t Q9API q9_FlipLeftRight(ImageHandle image, const RECT *rect); /* 1, or 0 unchanged */
Q9IMG_EXPORT int32_t Q9API q9_FlipTopBottom(ImageHandle image, const RECT *rect); /* 1, or 0 unchanged */
/* A quarter turn clockwise; bilevel images turn whole and lose up to 7 pixels of each size. */
Q9IMG_EXPORT ImageHandle Q9API q9_Rotate(ImageHandle image, const RECT *rect);
Q9IMG_EXPORT int32_t Q9API q9_Negative(ImageHandle image); /* 0 done; 1 rows not lockable */
/* Shifts in hue degrees and in 0-255 steps; 1 done, 0 refused (16-colour and bilevel images). */
Q9IMG_EXPORT int32_t Q9API q9_SetHue(ImageHandle image, int32_t hueShift);
Q9IMG_EXPORT int32_t Q9API q9_SetSaturation(ImageHandle image, int32_t saturationShift);
Q9IMG_EXPORT int32_t Q9API q9_SetBrightness(ImageHandle image, int32_t brightnessShift);
Q9IMG_EXPORT int32_t Q9API q9_SetHSB(ImageHandle image, int32_t hueShift, int32_t saturationShift,
                                     int32_t brightnessShift);
/* 0 done; 1 bad image; 2 kind not supported; 3 rows not lockable. */
Q9IMG_EXPORT int32_t Q9API q9_SetContrast(ImageHandle image, int32_t contrast);
/* Filtered (area average, linear interpolation) and nearest-pixel resizing of an image or a rectangle of it. */
Q9IMG_EXPORT ImageHandle Q9API q9_ScaleImage(ImageHandle image, const RECT *rect, uint32_t width, uint32_t height);
Q9IMG_EXPORT ImageHandle Q9API q9_ScaleImageFast(ImageHandle image, const RECT *rect, uint32_t width, uint32_t height);

/* ---- DIB interchange, clipboard, printing ------------------------------------------ */

/* Packed device-independent bitmaps: one movable block holding a 40-byte
 * BITMAPINFOHEADER, the colour table and the rows, bottom row first.  A
 * rectangle (right and bottom exclusive, top-down image coordinates) is
 * clipped to the source; null means all of it, an empty clip gives 0.  DIBs
 * stored top-down (negative height) read the right way up; compressed ones
 * and bit counts other than 1, 4, 8 and 24 give 0.  Returned blocks are
 * unlocked and the caller's (GlobalFree; images with q9_DestroyImage). */
/* A new DIB of 1, 8 or 24 bits; a grey image without a palette of its own
 * keeps the grey ramp it went out with. */
Q9IMG_EXPORT HGLOBAL Q9API q9_CopyImageToDIB(ImageHandle image, const RECT *rect);
/* A new image: 1 bit bilevel, 4 bits 16-colour, 8 bits 256-colour, 24 bits RGB. */
Q9IMG_EXPORT ImageHandle Q9API q9_CopyDIBToImage(HGLOBAL dib, const RECT *rect);
/* The same from a BITMAPINFO (header and colour table) and rows held apart. */
Q9IMG_EXPORT ImageHandle Q9API q9_CopyBmiAndBitsToImage(const BITMAPINFO *info, const void *bits, const RECT *rect);
/* The DIB (4, 8 or 24 bits) becomes the image's pixels: on success the
 * handle belongs to the image and must not be used again.  On failure the
 * block is left exactly as it was. */
Q9IMG_EXPORT ImageHandle Q9API q9_ConvertDIBToImage(HGLOBAL dib, const RECT *rect);
/* An 8- or 24-bit image's pixels become the DIB: on success the image
 * handle is gone.  On failure the image is left exactly as it was. */
Q9IMG_EXPORT HGLOBAL Q9API q9_ConvertImageToDIB(ImageHandle image, const RECT *rect);

/* Puts the image on the clipboard as a packed DIB (4 bits for 16-colour
 * images, biClrUsed its colour count) with a logical palette when there is
 * one: a 256- or 16-colour image's own first 236 colours, which also become
 * the display palette object; for other kinds a copy of the display palette
 * object, if any.  0 when done, also when the clipboard could not be opened
 * (nothing is put there then); 1 for a bad image or when the DIB cannot be
 * made. */
Q9IMG_EXPORT int32_t Q9API q9_CopyImageToClipboard(ImageHandle image, HWND owner);
/* A new image from the clipboard's DIB of 4, 8 or 24 bits; 0 when there is
 * none, it cannot be opened or the DIB is refused (1 bit, compressed,
 * damaged).  Its colours are left in the display palette too.  With an X
 * display, both calls use the desktop's clipboard (q9win.h): what is copied
 * is offered to other programs, and an image another program copied (PNG,
 * BMP, JPEG, TIFF, GIF; bilevel images come as two-colour 8-bit ones) is
 * taken; when none can be taken, q9_GetErrorReason says why. */
Q9IMG_EXPORT ImageHandle Q9API q9_GetImageFromClipboard(HWND owner);

/* Printing on a printer context (0: the default printer of the profile,
 * [windows] device=NAME,DRIVER,PORT).  The start calls send the page bounds
 * (the printable area less half an inch on every side) and start a document;
 * they return the context used, or 0.  The caller deletes the context after
 * the job (DeleteDC), also one opened for the default printer. */
Q9IMG_EXPORT HDC Q9API q9_StartPrintJob(HDC dc);
Q9IMG_EXPORT HDC Q9API q9_StartPrinterPage(HDC dc); /* the same as q9_StartPrintJob */
/* Prints the image (or the rectangle of it) stretched over left, top, width,
 * height in hundredths of an inch; a size of 0 follows from the other keeping
 * the image's proportions.  0 printed; 1 no DIB could be made (no image, a
 * rectangle outside it, no memory) or the printer could not take it; 2
 * nothing printed: width and height both 0, or the image comes out less than
 * a printer pixel wide or high.  When the DIB could not be made for want of
 * memory, locked or taken by the printer, the job remembers it: its end
 * (q9_EndPrinterPage, q9_EndPrintJob) then drops the job, so that nothing is
 * printed and the port is left as it was, and fails with SP_ERROR and the
 * reason in q9_GetErrorReason. */
Q9IMG_EXPORT int32_t Q9API q9_PrintImage(ImageHandle image, const RECT *rect, HDC dc, uint32_t left, uint32_t top,
                                         uint32_t width, uint32_t height);
/* Each returns 1 when it ended what it ends, otherwise the failing escape's
 * result (0 or negative): the page; the page and the job; the job.  A job
 * that printed nothing (no image drawn, no page ended) fails at its end
 * (SP_ERROR, the printer's reason in q9win_GetPrinterFailure), as does one
 * that lost an image (above, the reason in q9_GetErrorReason); whatever is
 * at the port stays as it was.  Each starts q9_GetErrorReason afresh. */
Q9IMG_EXPORT int32_t Q9API q9_NewPrinterPage(HDC dc);
Q9IMG_EXPORT int32_t Q9API q9_EndPrinterPage(HDC dc);
Q9IMG_EXPORT int32_t Q9API q9_EndPrintJob(HDC dc);

/* ---- scanner entry points: exported, and they do nothing ----------------------------- */

Q9IMG_EXPORT int32_t Q9API q9_InitTwain(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6,
                                        uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10);
Q9IMG_EXPORT int32_t Q9API q9_ProcessTwainMessage(uint32_t a1, uint32_t a2);
Q9IMG_EXPORT int32_t Q9API q9_SelectTwainSource(void);
Q9IMG_EXPORT int32_t Q9API q9_AcquireTwainImage(void);
Q9IMG_EXPORT int32_t Q9API q9_TwainSourceAvailable(void);
Q9IMG_EXPORT void Q9API q9_TerminateTwain(void);

#ifdef __cplusplus
}
#endif

#endif
