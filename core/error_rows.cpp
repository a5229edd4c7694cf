#include "core/error_rows.h"

#include <cstring>

namespace q9 {

ErrorRows errorRows;

int AllocateErrorRows(uint64_t width) {
    FreeErrorRows();
    // One spare column on the right: the loops add to the column they are on
    // and the one after it.
    uint64_t length = width + 1 > ERROR_ROW_MINIMUM ? width + 1 : ERROR_ROW_MINIMUM;
    uint64_t bytes = length * 3 * sizeof(int16_t);
    if (length > UINT32_MAX || bytes > SIZE_MAX) return ERROR_ROWS_NO_MEMORY;
    HGLOBAL block = GlobalAlloc(GHND, size_t(bytes));
    if (!block) return ERROR_ROWS_NO_MEMORY;
    auto *data = static_cast<int16_t *>(GlobalLock(block));
    if (!data) {
        GlobalFree(block);
        return ERROR_ROWS_NO_LOCK;
    }
    errorRows.block = block;
    errorRows.length = uint32_t(length);
    errorRows.red = data;
    errorRows.green = data + length;
    errorRows.blue = data + 2 * length;
    errorRows.position = 0;
    return ERROR_ROWS_OK;
}

void ResetErrorRows() {
    if (errorRows.red) std::memset(errorRows.red, 0, size_t(errorRows.length) * 3 * sizeof(int16_t));
    errorRows.position = 0;
}

void FreeErrorRows() {
    if (errorRows.block) {
        GlobalUnlock(errorRows.block);
        GlobalFree(errorRows.block);
    }
    errorRows = ErrorRows{};
}

}  // namespace q9
