// The codec table: each format's entry in the codec contract, by format code.
#pragma once

#include <cstdint>

#include "fileio/codec_contract.h"

namespace q9 {

// The codec of a format code; every field is null for a code without one.
const CodecEntry &CodecFor(uint32_t format);
// Format codes run from 0 to this limit, exclusive.
uint32_t FormatCodeLimit();

// The format whose signature the first bytes carry; 0 when none does.
uint32_t FormatForSignature(const uint8_t *head);

}  // namespace q9
