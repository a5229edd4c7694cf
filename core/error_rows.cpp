#include "core/error_rows.h"

#include <cstring>

#include "core/scope_guards.h"

namespace q9 {

ErrorRows errorRows;

CodecStatus AllocateErrorRows(uint64_t width) {
    FreeErrorRows();
    // One spare column on the right: the loops add to the column they are on
    // and the one after it.
    uint64_t length = width + 1 > ERROR_ROW_MINIMUM ? width + 1 : ERROR_ROW_MINIMUM;
    uint64_t bytes = length * 3 * sizeof(int16_t);
    if (length > UINT32_MAX || bytes > SIZE_MAX) return CODEC_NO_MEMORY;
    OwnedBlock block(GlobalAlloc(GHND, size_t(bytes)));
    if (!block) return CODEC_NO_MEMORY;
    // Locked until FreeErrorRows: the dithering loops hold the pointers.
    auto *data = static_cast<int16_t *>(GlobalLock(block.get()));
    if (!data) return CODEC_LOCK_FAILED;
    errorRows.block = block.Release();
    errorRows.length = uint32_t(length);
    errorRows.red = data;
    errorRows.green = data + length;
    errorRows.blue = data + 2 * length;
    errorRows.position = 0;
    return CODEC_OK;
}

void ResetErrorRows() {
    if (errorRows.red) std::memset(errorRows.red, 0, size_t(errorRows.length) * 3 * sizeof(int16_t));
    errorRows.position = 0;
}

void FreeErrorRows() {
    UnlockAndFree(&errorRows.block);
    errorRows = ErrorRows{};
}

}  // namespace q9
