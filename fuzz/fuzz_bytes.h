// Takes typed values off the front of a fuzz input; past its end every value is 0.
#ifndef TALVORIN_FUZZ_BYTES_H
#define TALVORIN_FUZZ_BYTES_H

#include <cstddef>
#include <cstdint>

struct fuzz_bytes {
    const uint8_t *data;
    size_t size;
    size_t used;
};

static inline uint8_t fuzz_u8(fuzz_bytes *in)
{
    return in->used < in->size ? in->data[in->used++] : 0;
}

static inline uint16_t fuzz_u16(fuzz_bytes *in)
{
    uint16_t lo = fuzz_u8(in);
    return (uint16_t)(lo | (uint16_t)(fuzz_u8(in) << 8));
}

static inline uint32_t fuzz_u32(fuzz_bytes *in)
{
    uint32_t lo = fuzz_u16(in);
    return lo | ((uint32_t)fuzz_u16(in) << 16);
}

static inline size_t fuzz_left(const fuzz_bytes *in)
{
    return in->size - in->used;
}

#endif
