/*
 * Fills the codec table with its functions; C linkage keeps the symbol's name plain, so dlsym can
 * find it as rdot_codecs.
 */
#include "platform/codecs.h"
#include "platform/image_formats.h"

extern "C" const rdot::Codecs rdot_codecs = {
    .decode_jpeg = rdot::decode_jpeg,
    .decode_webp = rdot::decode_webp,
    .decode_gif = rdot::decode_gif,
    .decode_tiff = rdot::decode_tiff,
    .open_gif_reader = rdot::open_gif_reader,
    .open_webp_reader = rdot::open_webp_reader,
    .open_gif_writer = rdot::open_gif_writer,
    .open_webp_writer = rdot::open_webp_writer,
};
