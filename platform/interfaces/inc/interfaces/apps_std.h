// The application processor's files, directories and environment.
//
// A method named after a function of the C library does what that does, with its result in the
// last parameters.
#pragma once

#include <tuple>

#include "idl/method.h"

namespace ravix {

enum class apps_std_whence : int32_t { Set = 0, Current = 1, End = 2 };

struct alignas(8) apps_std_dir {
  uint64_t handle;
};

struct apps_std_dirent {
  int32_t ino;
  char name[255];
};
static_assert(sizeof(apps_std_dirent) == 260 && offsetof(apps_std_dirent, name) == 4);

struct alignas(8) apps_std_statbuf {
  int64_t tsz;
  int64_t dev;
  int64_t ino;
  int32_t mode;
  int32_t nlink;
  int64_t rdev;
  int64_t size;
  int64_t atime;
  int64_t atimensec;
  int64_t mtime;
  int64_t mtimensec;
  int64_t ctime;
  int64_t ctimensec;
};
static_assert(sizeof(apps_std_statbuf) == 96 && offsetof(apps_std_statbuf, mode) == 24 &&
              offsetof(apps_std_statbuf, size) == 40);

}  // namespace ravix

namespace ravix::apps_std {

inline constexpr char kName[] = "apps_std";

// The search path of modules, and of every relative name for which no other is given.
inline constexpr char kLibraryPathVariable[] = "ZINT_LIBRARY_PATH";
inline constexpr char kLibraryPathDelimiter[] = ";";

using idl::Method;
using File = int32_t;  // a stream of the application's
using Text = const char*;
using InBytes = std::span<const uint8_t>;
using OutBytes = std::span<uint8_t>;

inline constexpr Method<Text, Text, File*> kFopen{0};
inline constexpr Method<File, Text, Text, File*> kFreopen{1};
inline constexpr Method<File> kFflush{2};
inline constexpr Method<File> kFclose{3};
// (file, bytes, how many were moved, whether the file is at its end)
inline constexpr Method<File, OutBytes, int32_t*, int32_t*> kFread{4};
inline constexpr Method<File, InBytes, int32_t*, int32_t*> kFwrite{5};
// (file, an opaque position, the size that it needs)
inline constexpr Method<File, OutBytes, int32_t*> kFgetpos{6};
inline constexpr Method<File, InBytes> kFsetpos{7};
inline constexpr Method<File, int32_t*> kFtell{8};
inline constexpr Method<File, int32_t, apps_std_whence> kFseek{9};
inline constexpr Method<File, int64_t*> kFlen{10};
inline constexpr Method<File> kRewind{11};
inline constexpr Method<File, int32_t*> kFeof{12};
inline constexpr Method<File, int32_t*> kFerror{13};
inline constexpr Method<File> kClearerr{14};
inline constexpr Method<Text> kPrintString{15};
// (name, value, the size that it needs)
inline constexpr Method<Text, std::span<char>, int32_t*> kGetenv{16};
inline constexpr Method<Text, Text, int32_t> kSetenv{17};
inline constexpr Method<Text> kUnsetenv{18};
// (variable that holds a search path, its delimiter, name, mode, file)
inline constexpr Method<Text, Text, Text, Text, File*> kFopenWithEnv{19};
// (file, line, whether the file is at its end)
inline constexpr Method<File, OutBytes, int32_t*> kFgets{20};
// (variable, delimiter, directories, how many there are, the size of the longest)
inline constexpr Method<Text, Text, idl::Outputs<char>, int32_t*, int16_t*> kGetSearchPathsWithEnv{
    21};
inline constexpr Method<Text, uint8_t*> kFileExists{22};
inline constexpr Method<File> kFsync{23};
inline constexpr Method<Text> kFremove{24};
inline constexpr Method<File, File*> kFdopenDecrypt{25};
inline constexpr Method<Text, apps_std_dir*> kOpendir{26};
inline constexpr Method<apps_std_dir> kClosedir{27};
// (directory, entry, whether there was none left)
inline constexpr Method<apps_std_dir, apps_std_dirent*, int32_t*> kReaddir{28};
inline constexpr Method<Text, int32_t> kMkdir{29};
inline constexpr Method<Text> kRmdir{30};
inline constexpr Method<Text, apps_std_statbuf*> kStat{31};
inline constexpr Method<File, int32_t> kFtrunc{32};
inline constexpr Method<Text, Text> kFrename{33};
// These give a file's content as a shared buffer: (..., its descriptor, the file's length).
inline constexpr Method<Text, Text, int32_t*, int32_t*> kFopenFd{34};
inline constexpr Method<int32_t> kFcloseFd{35};
inline constexpr Method<Text, Text, Text, Text, int32_t*, int32_t*> kFopenWithEnvFd{36};

// Every method, in the order of their numbers.
inline constexpr std::tuple kMethods(kFopen, kFreopen, kFflush, kFclose, kFread, kFwrite, kFgetpos,
                                     kFsetpos, kFtell, kFseek, kFlen, kRewind, kFeof, kFerror,
                                     kClearerr, kPrintString, kGetenv, kSetenv, kUnsetenv,
                                     kFopenWithEnv, kFgets, kGetSearchPathsWithEnv, kFileExists,
                                     kFsync, kFremove, kFdopenDecrypt, kOpendir, kClosedir,
                                     kReaddir, kMkdir, kRmdir, kStat, kFtrunc, kFrename, kFopenFd,
                                     kFcloseFd, kFopenWithEnvFd);

}  // namespace ravix::apps_std
