// Rectangle helpers.
#include "q9win.h"

extern "C" {

// A null rectangle counts as empty, as does one whose edges meet or are reversed.
BOOL WINAPI IsRectEmpty(const RECT *rect) { return !rect || rect->left >= rect->right || rect->top >= rect->bottom; }

BOOL WINAPI SetRectEmpty(RECT *rect) {
    if (!rect) return FALSE;
    *rect = RECT{0, 0, 0, 0};
    return TRUE;
}

BOOL WINAPI IntersectRect(RECT *result, const RECT *a, const RECT *b) {
    if (!result || !a || !b) return FALSE;
    // Built in a local, so result may be a or b. {0,0,10,10} and {10,0,20,10} give left 10 and
    // right 10: touching is not overlapping.
    RECT overlap{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
                 a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
    if (IsRectEmpty(&overlap)) {
        SetRectEmpty(result);
        return FALSE;
    }
    *result = overlap;
    return TRUE;
}

}  // extern "C"
