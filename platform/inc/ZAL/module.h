// What a module declares about itself: its entry, and notes for the loader.
#pragma once

#include "ZAL/api.h"
#include "remote.h"

#ifdef __cplusplus
#define ZAL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ZAL_EXPORT __attribute__((visibility("default")))
#endif

// The revision of the skeleton conventions that these headers describe.
#define ZAL_SKELETON_VERSION 10047

// Begins the entry of the interface `name`, which an application opens as "name" from
// libname_skel.so. The body follows, with `sc` and `args` as its parameters:
//
//   ZAL_SKELETON(echo) {
//     return REMOTE_SCALARS_METHOD(sc) == 0 ? echo(args) : OMN_ERR_UNSUPPORTED;
//   }
#define ZAL_SKELETON(name)                                                     \
  ZAL_EXPORT const int name##_skel_invoke_tolc_version = ZAL_SKELETON_VERSION; \
  ZAL_EXPORT int name##_skel_invoke(uint32_t sc __attribute__((unused)),       \
                                    remote_arg* args __attribute__((unused)))

// The version that a device's OEM configuration can refuse:
// ZAL_LIBRARY_VERSION("libx.so", "1.2.3").
#define ZAL_LIBRARY_VERSION(library, version) \
  ZAL_TEXT_NOTE(zal_version_note, 0, "lib.ver.1.0.0." library ":" version)

// Mode bits that the loader adds to the opener's: ZAL_LOAD_FLAGS("RTLD_NOW|RTLD_GLOBAL").
#define ZAL_LOAD_FLAGS(flags) ZAL_TEXT_NOTE(zal_flags_note, 1, "RTLD_FLAGS:" flags)

// Asks for island memory. `layout` is 2 for the whole module. Layouts 3 and 4 split it: the words
// that follow are one for each loadable segment, and ZAL_BIG_IMAGE keeps a segment out.
#define ZAL_BIG_IMAGE 1
#define ZAL_MICRO_IMAGE(layout, ...)             \
  static const struct {                          \
    uint32_t name_size, words_size, type;        \
    char name[20];                               \
    uint32_t words[11];                          \
  } zal_micro_image_note ZAL_NOTE_ATTRIBUTES = { \
      18, 44, 0, "uimg.dl.ver." #layout ".0.0", {0, __VA_ARGS__}}

#define ZAL_NOTE_ATTRIBUTES __attribute__((used, section(".note.ravix"), aligned(4)))
#define ZAL_TEXT_NOTE(variable, type_word, text) \
  static const struct {                          \
    uint32_t name_size, words_size, type;        \
    char name[(sizeof(text) + 3) / 4 * 4];       \
  } variable ZAL_NOTE_ATTRIBUTES = {sizeof(text), 0, type_word, text}
