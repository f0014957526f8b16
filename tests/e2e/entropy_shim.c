/* Preloaded into the test host so that "Получить код" issues a code the test knows.
 *
 * Every request to the entropy source gets the bytes 15 CD 5B 07 repeated: read as a
 * little-endian u32 that is 123456789, so the editor's code is
 * 123456789 mod 90000000 + 10000000 = 43456789. Test use only; never part of the bundle. */
#include <stddef.h>

#define PELORA_SHIM_EXPORT __attribute__((visibility("default")))

PELORA_SHIM_EXPORT int getentropy(void* buffer, size_t length) {
    static const unsigned char pattern[4] = {0x15, 0xCD, 0x5B, 0x07};
    unsigned char* bytes = buffer;
    for (size_t i = 0; i < length; ++i) bytes[i] = pattern[i % 4];
    return 0;
}
