// The plug-in image as LBHOST loads it: checked in the file, loaded by DOS,
// its header's pointers checked in memory, then prepared for a run.
#pragma once

#include <stdint.h>

#include "host/image_contract.h"

namespace doshost {

struct Image {
    uint16_t segment;
    uint32_t load_size;
    uint32_t memory;  // bytes reserved: the load image and the minimum extra memory
};

// Reads the MZ header and the plug-in header from the file and refuses
// (errorlevel 4, one line) anything that is not this kit's before a byte of
// it is loaded.
Image check_image_file(const char* path);

// Loads the checked file with DOS's loader into memory of our own, clears
// what lies behind the load image, and refuses an image whose header points
// anywhere but where the kit lays its routines and service table.  Nothing
// of the image has been called or written when it refuses.
void load_image(const char* path, Image& image);

// Our data segment into `signature`, our services into their slots.
void prepare_image(const Image& image);

// The far pointer at `offset` in the loaded header, segment in the high word.
uint32_t header_routine(const Image& image, uint16_t offset);

}  // namespace doshost
