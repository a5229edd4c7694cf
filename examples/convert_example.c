/* Reads an image, turns it a quarter clockwise and writes it as a BMP file. */
#include <stdio.h>

#include "q9img.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN OUT.bmp\n", argv[0]);
        return 2;
    }
    ImageHandle image = q9_ReadImageFile(argv[1]);
    if (!image) {
        fprintf(stderr, "%s: cannot read (error %u)\n", argv[1], (unsigned)q9_GetErrorInfo());
        return 1;
    }
    printf("read %s: %u x %u, %u bits per pixel\n", argv[1], (unsigned)q9_GetImageWidth(image),
           (unsigned)q9_GetImageHeight(image), (unsigned)q9_GetImageBitsPerPixel(image));

    ImageHandle turned = q9_Rotate(image, NULL); /* NULL: the whole image */
    q9_DestroyImage(image);
    if (!turned) {
        fprintf(stderr, "out of memory\n");
        return 1;
    }

    /* The file type is the format code and the depth code together. */
    uint32_t error = q9_WriteImageFile(turned, argv[2], Q9_FILE_TYPE(FORMAT_BMP, DEPTH_ASIS));
    if (error == Q9_OK)
        printf("wrote %s: %u x %u\n", argv[2], (unsigned)q9_GetImageWidth(turned),
               (unsigned)q9_GetImageHeight(turned));
    else
        fprintf(stderr, "%s: cannot write (error %u)\n", argv[2], (unsigned)error);
    q9_DestroyImage(turned);
    return error == Q9_OK ? 0 : 1;
}
