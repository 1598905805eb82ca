#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZAL/module.h"
#include "test_modules/io.h"

#define CHECK(condition) \
  if (!(condition)) return __LINE__

// The entry's name lies in the C library's own memory, and is used as a path from there.
static int remove_all_but_copy(void) {
  DIR* directory = opendir("made");
  CHECK(directory);
  int files = 0;
  errno = 0;
  for (const struct dirent* entry; (entry = readdir(directory)); errno = 0) {
    if (entry->d_name[0] == '.') continue;
    ++files;
    if (strcmp(entry->d_name, "copy") == 0) continue;
    CHECK(rmdir("made/spare") == 0 && remove(entry->d_name) == 0);
  }
  CHECK(errno == 0 && files == 2 && closedir(directory) == 0);
  return 0;
}

static int copy(void) {
  struct stat status;
  CHECK(stat("source", &status) == 0 && S_ISREG(status.st_mode));
  const size_t size = status.st_size;
  char* bytes = malloc(size + 1);
  FILE* source = fopen("source", "rb");
  CHECK(bytes && source && fread(bytes, 1, size + 1, source) == size && feof(source));
  CHECK(fseek(source, -70000, SEEK_END) == 0 && ftell(source) == (long)size - 70000);
  CHECK(fgetc(source) == (unsigned char)bytes[size - 70000] && fclose(source) == 0);

  FILE* draft = fopen("draft", "wb");
  CHECK(draft && fwrite(bytes, 1, size, draft) == size && fclose(draft) == 0);
  free(bytes);

  CHECK(mkdir("made", 0700) == 0 && mkdir("made/spare", 0700) == 0);
  CHECK(mkdir("made", 0700) == -1 && errno == EEXIST);
  CHECK(rename("draft", "made/copy") == 0 && access("draft", F_OK) == -1);
  CHECK(rmdir("made") == -1 && errno == ENOTEMPTY);
  CHECK(fclose(fopen("spare", "w")) == 0);
  return remove_all_but_copy();
}

static int edit_text(void) {
  CHECK(!fopen("text", "r") && errno == ENOENT);
  CHECK(!opendir("text") && errno == ENOENT);
  FILE* file = fopen("text", "w+");
  CHECK(file && fprintf(file, "%d %.1f\n%300s\n", 12, 3.5, "long") == 308);
  rewind(file);
  int number = 0;
  double real = 0;
  CHECK(fscanf(file, "%d %lf", &number, &real) == 2 && number == 12 && real == 3.5);

  // The module frees these, so they must come from its own heap.
  char* line = strdup("");
  size_t capacity = 1;
  CHECK(getline(&line, &capacity, file) == 1 && getline(&line, &capacity, file) == 301);
  CHECK(strcmp(line + 296, "long\n") == 0 && getline(&line, &capacity, file) == -1);
  free(line);
  CHECK(asprintf(&line, "%03d", 7) == 3);
  CHECK(fseek(file, 3, SEEK_SET) == 0 && fputs(line, file) >= 0 && fflush(file) == 0);
  free(line);
  CHECK(ftruncate(fileno(file), 7) == 0 && fclose(file) == 0);

  CHECK(!fopen("text", "wx") && errno == EEXIST);
  file = fopen("scratch", "a");
  CHECK(file && freopen("text", "a", file) == file && unlink("scratch") == 0);
  CHECK(fputs("end", file) >= 0 && ftell(file) == 10 && fclose(file) == 0);
  return 0;
}

static int open_flags(void) {
  const int needing_a_file[] = {O_RDWR, O_WRONLY | O_TRUNC, O_WRONLY | O_APPEND};
  for (int i = 0; i < 3; ++i) CHECK(open("flags", needing_a_file[i]) == -1 && errno == ENOENT);
  CHECK(close(open("flags", O_RDONLY | O_CREAT, 0600)) == 0);

  const int appending[] = {O_APPEND, O_APPEND, O_APPEND | O_TRUNC};
  const off_t size_after[] = {2, 4, 2};
  for (int i = 0; i < 3; ++i) {
    const int fd = open("flags", O_WRONLY | appending[i]);
    CHECK(write(fd, "ab", 2) == 2 && lseek(fd, 0, SEEK_END) == size_after[i] && close(fd) == 0);
  }
  CHECK(unlink("flags") == 0);
  return 0;
}

static int descriptors(void) {
  enum { kSize = 300000 };
  char* bytes = calloc(1, kSize);
  int fd = open("raw", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  CHECK(fd > 2 && bytes && write(fd, bytes, kSize) == kSize);
  CHECK(read(fd, bytes, 1) == -1 && errno == EBADF && close(fd) == 0);
  CHECK(close(fd) == -1 && close(-1) == -1 && close(1) == 0);

  // Without O_TRUNC, what the file holds stays.
  const int in_place[] = {O_WRONLY, O_WRONLY | O_CREAT};
  for (int i = 0; i < 2; ++i) {
    fd = open("raw", in_place[i], 0600);
    CHECK(lseek(fd, i, SEEK_CUR) == i && write(fd, &"ab"[i], 1) == 1 && close(fd) == 0);
  }

  struct stat status;
  fd = open("raw", O_RDONLY);
  CHECK(fstat(fd, &status) == 0 && status.st_size == kSize);
  CHECK(read(fd, bytes, kSize) == kSize && strcmp(bytes, "ab") == 0 && read(fd, bytes, 1) == 0);
  CHECK(lseek(fd, (off_t)1 << 32, SEEK_SET) == -1 && errno == EOVERFLOW);
  free(bytes);

  FILE* file = fdopen(fd, "r");
  CHECK(file && fputc('x', file) == EOF && fclose(file) == 0 && close(fd) == -1);
  return open_flags();
}

static int print(void) {
  CHECK(printf("one %d%%\ntwo %%s\n", 100) == 16);
  CHECK(printf("no newline %d", 3) > 0 && puts("four") >= 0);
  errno = ENOENT;
  perror("five");
  // This text is the host library's own, and has no DSP address.
  CHECK(write(2, strerror(EPERM), 9) == 9);
  CHECK(fprintf(stderr, "%0600d", 6) == 600);
  return 0;
}

static FILE* shared;

__attribute__((destructor)) static void close_shared(void) {
  if (shared) fclose(shared);
}

static int share_stream(void) {
  flockfile(stdout);
  if (!shared) shared = fopen("shared", "w");
  FILE* file = shared;
  funlockfile(stdout);
  for (int i = 0; i < 100; ++i) CHECK(fprintf(file, "line %d\n", 1) > 0 && fflush(file) == 0);
  return 0;
}

static int read_local(void) {
  const char* const names[] = {"oemconfig.so", "only_local"};
  for (int i = 0; i < 2; ++i) {
    char text[8];
    FILE* file = fopen(names[i], "rb");
    CHECK(file && (fileno(file) & 0x400) && fseek(file, -2, SEEK_END) == 0);
    CHECK(fgets(text, sizeof text, file) && strcmp(text, "sp") == 0 && fclose(file) == 0);
  }
  struct stat status;
  CHECK(stat("only_local", &status) == 0 && status.st_size == 3);
  CHECK(!fopen("oemconfig.so", "w") && errno == EACCES);
  return 0;
}

static int open_and_close_directories(void) {
  for (int i = 0; i < 1000; ++i) {
    DIR* directory = opendir("listed");
    CHECK(directory);
    closedir(directory);
  }
  return 0;
}

// What the application answers does not matter there.
static volatile long ignored;

static int every_file_call_once(void) {
  char bytes[64] = "x";
  struct stat status;
  stat("a", &status);
  access("a", F_OK);
  FILE* file = fopen("a", "w+");
  if (file) {
    fputs("line\n", file);
    fflush(file);
    rewind(file);
    ignored = (long)fread(bytes, 1, sizeof bytes, file);
    fseek(file, 0, SEEK_END);
    ignored = (long)ftell(file);
    fclose(file);
  }
  // A failed reopen has closed the stream already.
  file = fopen("file://a?env=ZINT_LIBRARY_PATH&delim=;", "r");
  if (file && !freopen("absent", "r", file)) file = NULL;
  if (file) fclose(file);
  rename("a", "b");
  file = fopen("b", "r");
  if (file) {
    ignored = (long)fgets(bytes, sizeof bytes, file);
    // A failed reopen has closed the stream already.
    file = freopen("a", "w", file);
    if (file) fclose(file);
  }
  int fd = open("a", O_RDWR | O_CREAT, 0600);
  if (fd != -1) {
    ignored = (long)write(fd, bytes, 4);
    lseek(fd, 0, SEEK_SET);
    ignored = (long)read(fd, bytes, sizeof bytes);
    fstat(fd, &status);
    ignored = (long)ftruncate(fd, 1);
    close(fd);
  }
  DIR* directory = opendir(".");
  if (directory) {
    for (const struct dirent* entry; (entry = readdir(directory));)
      CHECK(strnlen(entry->d_name, sizeof entry->d_name) < sizeof entry->d_name);
    closedir(directory);
  }
  mkdir("d", 0700);
  rmdir("d");
  remove("a");
  unlink("b");
  return 0;
}

static int every_file_call(void) {
  for (int i = 0; i < 5; ++i) {
    const int line = every_file_call_once();
    if (line) return line;
  }
  return 0;
}

#define SKELETON(name) ZAL_SKELETON(name)
SKELETON(INTERFACE) {
  static int (*const kMethods[])(void) = {
      [kIoCopy] = copy,
      [kIoEditText] = edit_text,
      [kIoDescriptors] = descriptors,
      [kIoPrint] = print,
      [kIoShareStream] = share_stream,
      [kIoReadLocal] = read_local,
      [kIoOpenAndCloseDirectories] = open_and_close_directories,
      [kIoEveryFileCall] = every_file_call,
  };
  return kMethods[REMOTE_SCALARS_METHOD(sc)]();
}
