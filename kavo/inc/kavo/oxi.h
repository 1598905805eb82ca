// Driver invocation. The entry with N in its name carries N - 3 argument words.
//
// Every word has 32 bits; a 64-bit value is two words, the low one first. A handle is positive.
#pragma once

#include "kavo/types.h"

KAVO_BEGIN_DECLS

#define KAVO_OXI_OPEN_DEVICE 4   // the handle that opens the others
#define KAVO_OXI_METHOD_OPEN 2   // argument: the driver's name; gives a handle, or a negative value
#define KAVO_OXI_METHOD_CLOSE 3  // of any handle
#define KAVO_OXI_MAX_WORDS 9

typedef uint32_t kavo_word_t;

// clang-format off
int kavo_oxi_ohi3(int client, int handle, kavo_word_t method);
int kavo_oxi_ohi4(int client, int handle, kavo_word_t method, kavo_word_t);
int kavo_oxi_ohi5(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t);
int kavo_oxi_ohi6(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t);
int kavo_oxi_ohi7(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t,
                  kavo_word_t);
int kavo_oxi_ohi8(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t,
                  kavo_word_t, kavo_word_t);
int kavo_oxi_ohi9(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t,
                  kavo_word_t, kavo_word_t, kavo_word_t);
int kavo_oxi_ohi10(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t,
                   kavo_word_t, kavo_word_t, kavo_word_t, kavo_word_t);
int kavo_oxi_ohi11(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t,
                   kavo_word_t, kavo_word_t, kavo_word_t, kavo_word_t, kavo_word_t);
int kavo_oxi_ohi12(int client, int handle, kavo_word_t method, kavo_word_t, kavo_word_t, kavo_word_t,
                   kavo_word_t, kavo_word_t, kavo_word_t, kavo_word_t, kavo_word_t, kavo_word_t);
// clang-format on
int kavo_oxi_close(int handle);

KAVO_END_DECLS
