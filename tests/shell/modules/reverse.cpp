#include "reverse.h"

#include "apps_mem/apps_mem.h"
#include "apps_std/apps_std.h"
#include "base/error.h"
#include "idl/skeleton.h"
#include "listener/default_listener.h"
#include "listener/listener.h"
#include "test_module.h"

namespace ravix::test::reverse {
namespace {

int relay(remote_arg* args) {
  Target target;
  memcpy(&target, remote_buf_data(args), sizeof target);
  return remote_handle_invoke(target.handle, target.sc, args + 1);
}

void call_every_file_stub() {
  int32_t word;
  int16_t half;
  int64_t wide;
  uint8_t bytes[6] = {};
  char text[7];
  const std::span<char> paths[] = {text, std::span(text).first(2)};
  apps_std_dir dir;
  apps_std_dirent entry;
  apps_std_statbuf status;

  apps_std_fopen("", "r", &word);
  apps_std_freopen(9, "", "r", &word);
  apps_std_fflush(9);
  apps_std_fclose(9);
  apps_std_fread(9, bytes, &word, &word);
  apps_std_fwrite(9, bytes, &word, &word);
  apps_std_fgetpos(9, bytes, &word);
  apps_std_fsetpos(9, bytes);
  apps_std_ftell(9, &word);
  apps_std_fseek(9, 8, apps_std_whence::End);
  apps_std_flen(9, &wide);
  apps_std_rewind(9);
  apps_std_feof(9, &word);
  apps_std_ferror(9, &word);
  apps_std_clearerr(9);
  apps_std_print_string("");
  apps_std_getenv("", text, &word);
  apps_std_setenv("", "v", 8);
  apps_std_unsetenv("");
  apps_std_fopen_with_env("", ";", "ab", "r+b", &word);
  apps_std_fgets(9, bytes, &word);
  apps_std_get_search_paths_with_env("", ";;", paths, &word, &half);
  apps_std_fileExists("", bytes);
  apps_std_fsync(9);
  apps_std_fremove("");
  apps_std_fdopen_decrypt(9, &word);
  apps_std_opendir("", &dir);
  apps_std_closedir({9});
  apps_std_readdir({9}, &entry, &word);
  apps_std_mkdir("", 8);
  apps_std_rmdir("");
  apps_std_stat("", &status);
  apps_std_ftrunc(9, 8);
  apps_std_frename("", "b");
  apps_std_fopen_fd("", "r", &word, &word);
  apps_std_fclose_fd(9);
  apps_std_fopen_with_env_fd("", ";", "ab", "r+b", &word, &word);
}

int call_every_stub() {
  call_every_file_stub();
  uint32_t word;
  uint64_t wide;
  apps_mem_request_map(1, 2, 3, 4, 5, &word, &word);
  apps_mem_request_unmap(1, 2);
  apps_mem_request_map64(1, 2, 3, 4, 5, &wide, &wide);
  apps_mem_request_unmap64(1, 2);
  apps_mem_share_map(1, 2, &wide, &wide);
  apps_mem_share_unmap(1, 2);
  apps_mem_dma_handle_map(1, 2, 3);
  return apps_mem_dma_handle_unmap(1, 2);
}

int transfer(uint32_t size, int32_t* read_result, int32_t* write_result) {
  uint8_t bytes[16] = {};
  int32_t count;
  int32_t eof;
  *read_result = apps_std_fread(0, std::span(bytes).first(size), &count, &eof);
  *write_result = apps_std_fwrite(0, std::span(bytes).first(size), &count, &eof);
  return OMN_SUCCESS;
}

int measure_texts(uint32_t* name_length, uint32_t* path_length, uint32_t* value_length,
                  uint32_t* line_length) {
  apps_std_dirent entry;
  char path[4];
  char value[4];
  uint8_t line[4];
  const std::span<char> paths[] = {path, {}};
  int32_t word;
  int16_t half;
  RAVIX_TRY(apps_std_readdir({}, &entry, &word));
  RAVIX_TRY(apps_std_get_search_paths_with_env("", "", paths, &word, &half));
  RAVIX_TRY(apps_std_getenv("", value, &word));
  RAVIX_TRY(apps_std_fgets(9, line, &word));
  *name_length = strnlen(entry.name, sizeof entry.name);
  *path_length = strnlen(path, sizeof path);
  *value_length = strnlen(value, sizeof value);
  *line_length = strnlen(reinterpret_cast<const char*>(line), sizeof line);
  return OMN_SUCCESS;
}

int ask_for_paths(uint32_t count) {
  const std::span<char> paths[idl::kMaxBuffers];
  int32_t word;
  int16_t half;
  return apps_std_get_search_paths_with_env("", "", std::span(paths).first(count), &word, &half);
}

int skel_invoke(uint32_t sc, remote_arg* args) {
  if (REMOTE_SCALARS_METHOD(sc) == kRelay) return relay(args);
  return idl::dispatch(sc, args, on(kOpen, remote_handle_open), on(kClose, remote_handle64_close),
                       on(kWaitForServices, ravix_uprocess_group_wait),
                       on(kCallEveryStub, call_every_stub), on(kTransfer, transfer),
                       on(kMeasureTexts, measure_texts), on(kAskForPaths, ask_for_paths));
}

const TestModule kModule("reverse", &skel_invoke);

}  // namespace
}  // namespace ravix::test::reverse
