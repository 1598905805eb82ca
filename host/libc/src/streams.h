// Streams are the host C library's own, with the PD's descriptors beneath them. So only what makes
// or ends a stream, implies a standard one or allocates needs a version of ours.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>

namespace ravix::libc {

extern FILE* module_stdin;
extern FILE* module_stdout;
extern FILE* module_stderr;

FILE* module_fopen(const char* path, const char* mode);
FILE* module_fdopen(int fd, const char* mode);
// The stream can only be used in the directions that it had.
FILE* module_freopen(const char* path, const char* mode, FILE* file);
// The standard streams are every module's, so they are only flushed.
int module_fclose(FILE* file);
int module_fileno(FILE* file);

// What a printf gives is in the log when it returns, with or without a newline.
int module_printf(const char* format, ...);
int module_vprintf(const char* format, va_list args);
int module_printf_chk(int level, const char* format, ...);
int module_vprintf_chk(int level, const char* format, va_list args);
int module_puts(const char* text);
int module_putchar(int character);
int module_getchar();
void module_perror(const char* prefix);

// Their results come from the user heap, since the module frees them.
ssize_t module_getdelim(char** line, size_t* capacity, int delimiter, FILE* stream);
ssize_t module_getline(char** line, size_t* capacity, FILE* stream);
int module_asprintf(char** text, const char* format, ...);
int module_vasprintf(char** text, const char* format, va_list args);
int module_asprintf_chk(char** text, int level, const char* format, ...);
int module_vasprintf_chk(char** text, int level, const char* format, va_list args);

}  // namespace ravix::libc
