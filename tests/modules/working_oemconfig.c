// An OEM configuration that does some work for its text, as a device maker's may. The test fills
// in the built-in text before it packs the module. Built with one of:
//   READS       the text is the file "oemconfig.json", read when it is asked for
//   LAX_BY_STAT its constructor relaxes the rules (the text becomes "{}") when stat finds the file
//               "oemconfig.lax"
//   LAX_BY_LIST the same when a listing of "." has that file
//   FROM_HEAP   the text is handed out from a block of 8 MiB
//   OPENS       asking for the text opens libsection_name.so, which says whether it is the right
//               section, and the fini function opens that library once more
//   HOLDS       asking for the text asks its own library libheld_section_name.so, which holds the
//               answer until the test releases it
//   ASKS        asking for the text first calls the application's service "oem_text", whose answer
//               must be a success
// READS, OPENS, HOLDS and ASKS work where one of these says, or else on the getter's thread:
//   ON_THREAD         a thread that the getter starts and joins
//   ON_EARLY_THREAD   a thread that the constructor starts and the getter joins
//   ON_JOB            a job of the worker pool that the getter posts and collects
//   ON_NESTED         a thread that the getter starts, which posts a job, which starts a thread
//   AT_THREAD_EXIT    a thread-local key's destructor, on a thread that the getter starts and joins
//   LEFT_ON_WORKER    a job of the worker pool that the getter posts and collects, which also
//                     leaves on its worker a thread-exit action and a value of a key with a
//                     destructor; each does the work again when the worker ends, and says so (the
//                     destructor says too whether the value was the job's)
// AFTER_HOLD, with ON_JOB, ON_THREAD or AT_THREAD_EXIT: the getter first asks
// libheld_section_name.so, which holds the answer until the test releases it, and does the rest of
// its work only after.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "ZAL/dl.h"
#include "ZAL/par.h"
#include "kavo/thread.h"
#include "remote.h"

// Kept in every form, so that the test finds its place.
__attribute__((used)) static const char kSecurity[2048] = "<the section's text>";

static const char* text_of(void);

#ifdef AFTER_HOLD
int is_security_section(const char* section);
#endif

int getstring(const char* section, const char** text) {
  *text = text_of();
  return *text && strcmp(section, "security") == 0 ? 0 : 1;
}

#if defined(READS)
static char read_text[4096];

static const char* work(void) {
  FILE* file = fopen("oemconfig.json", "r");
  if (!file) return NULL;
  const size_t length = fread(read_text, 1, sizeof read_text - 1, file);
  fclose(file);
  read_text[length] = '\0';
  return read_text;
}

#elif defined(LAX_BY_STAT) || defined(LAX_BY_LIST)
static int lax;

#ifdef LAX_BY_STAT
static int finds_lax(void) {
  struct stat status;
  return stat("oemconfig.lax", &status) == 0;
}
#else
static int finds_lax(void) {
  DIR* directory = opendir(".");
  if (!directory) return 0;
  int found = 0;
  for (const struct dirent* entry; !found && (entry = readdir(directory));)
    found = strcmp(entry->d_name, "oemconfig.lax") == 0;
  closedir(directory);
  return found;
}
#endif

__attribute__((constructor)) static void look_around(void) { lax = finds_lax(); }

static const char* text_of(void) { return lax ? "{}" : kSecurity; }

#elif defined(FROM_HEAP)
static const size_t kBlockSize = 8 << 20;
static char* block;

static const char* text_of(void) {
  if (!block) block = malloc(kBlockSize);
  if (block) memcpy(block, kSecurity, sizeof kSecurity);
  return block;
}

__attribute__((destructor)) static void release(void) { free(block); }

#elif defined(OPENS)
// Whether the library answers for the section, or -1 when it cannot be opened.
static int library_says(const char* section) {
  void* library = dlopen("libsection_name.so", RTLD_NOW);
  if (!library) return -1;
  int (*is_security_section)(const char*) =
      (int (*)(const char*))dlsym(library, "is_security_section");
  const int answer = is_security_section ? is_security_section(section) : -1;
  dlclose(library);
  return answer;
}

static const char* work(void) { return library_says("security") == 1 ? kSecurity : NULL; }

__attribute__((destructor)) static void reopen(void) { library_says("security"); }

#elif defined(HOLDS)
int is_security_section(const char* section);

static const char* work(void) { return is_security_section("security") ? kSecurity : NULL; }

#elif defined(ASKS)
static const char* work(void) {
  remote_handle service;
  if (remote_handle_open("oem_text", &service) != 0) return NULL;
  const int answer = remote_handle_invoke(service, REMOTE_SCALARS_MAKE(0, 0, 0), NULL);
  remote_handle_close(service);
  return answer == 0 ? kSecurity : NULL;
}
#endif

#if defined(ON_THREAD) || defined(ON_EARLY_THREAD) || defined(ON_NESTED) || defined(AT_THREAD_EXIT)
static const char* answer;
#endif

#if defined(ON_NESTED) || defined(AT_THREAD_EXIT)
// Runs `entry` on a thread of its own and waits for its end. 0 when it did not start.
static int run_on_thread(void (*entry)(void*), char* stack, uint32_t stack_size) {
  kavo_thread_attr_t attributes;
  kavo_thread_attr_init(&attributes);
  attributes.stack_addr = stack;
  attributes.stack_size = stack_size;
  attributes.priority = 192;
  kavo_thread_t thread;
  if (kavo_thread_create(&thread, &attributes, entry, NULL) != KAVO_EOK) return 0;
  kavo_thread_join(thread, NULL);
  return 1;
}
#endif

#if defined(ON_THREAD) || defined(ON_EARLY_THREAD)
static char stack[16384];
static kavo_thread_t worker;
static int started;

static void work_on_thread(void* unused) {
  (void)unused;
  answer = work();
}

static void start(void) {
  kavo_thread_attr_t attributes;
  kavo_thread_attr_init(&attributes);
  attributes.stack_addr = stack;
  attributes.stack_size = sizeof stack;
  attributes.priority = 192;
  started = kavo_thread_create(&worker, &attributes, work_on_thread, NULL) == KAVO_EOK;
}

static const char* joined(void) {
  if (!started) return NULL;
  started = 0;
  kavo_thread_join(worker, NULL);
  return answer;
}

#ifdef ON_EARLY_THREAD
__attribute__((constructor)) static void start_early(void) { start(); }

static const char* text_of(void) { return joined(); }
#else
static const char* text_of(void) {
#ifdef AFTER_HOLD
  if (!is_security_section("security")) return NULL;
#endif
  start();
  return joined();
}
#endif

#elif defined(ON_NESTED)
static char outer_stack[16384];
static char inner_stack[16384];

static void work_on_thread(void* unused) {
  (void)unused;
  answer = work();
}

static void start_inner_thread(void* unused) {
  (void)unused;
  run_on_thread(work_on_thread, inner_stack, sizeof inner_stack);
}

static void post_from_thread(void* unused) {
  (void)unused;
  void* const context = &answer;
  if (ZAL_par_post(start_inner_thread, context) != 0) return;
  for (int collected = 0; collected < 1;) {
    if (ZAL_par_collect(&context, NULL, 1, &collected) != 0) return;
  }
}

static const char* text_of(void) {
  answer = NULL;
  return run_on_thread(post_from_thread, outer_stack, sizeof outer_stack) ? answer : NULL;
}

#elif defined(AT_THREAD_EXIT)
static char stack[16384];
static int key;

static void work_at_exit(void* unused) {
  (void)unused;
  answer = work();
}

static void leave_work_for_exit(void* unused) {
  (void)unused;
  static char value;
  kavo_tls_set_specific(key, &value);
}

static const char* text_of(void) {
  answer = NULL;
#ifdef AFTER_HOLD
  if (!is_security_section("security")) return NULL;
#endif
  if (kavo_tls_create_key(&key, work_at_exit) != KAVO_EOK) return NULL;
  const int ran = run_on_thread(leave_work_for_exit, stack, sizeof stack);
  kavo_tls_delete_key(key);
  return ran ? answer : NULL;
}

#elif defined(LEFT_ON_WORKER)
#include "test_modules/events.h"

int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* module);
extern void* __dso_handle;

static int key;
static char value;

static void exit_action(void* unused) {
  (void)unused;
  work();
  TEST_EVENT("exit action");
}

// Says whose value it was given: the job's, or one that some other thread set.
static void key_destructor(void* given) {
  work();
  if (given == &value) {
    TEST_EVENT("key destructor");
  } else {
    TEST_EVENT("key destructor of another value");
  }
}

// It keeps itself loaded, so that the key's destructor still has its code when the worker ends.
static void work_on_job(void* context) {
  *(const char**)context = work();
  if (!dlopen("oemconfig.so", RTLD_NOW) ||
      __cxa_thread_atexit(exit_action, NULL, &__dso_handle) != 0 ||
      kavo_tls_set_specific(key, &value) != KAVO_EOK)
    *(const char**)context = NULL;
}

static const char* text_of(void) {
  if (kavo_tls_create_key(&key, key_destructor) != KAVO_EOK) return NULL;
  const char* answer = NULL;
  void* const context = &answer;
  if (ZAL_par_post(work_on_job, context) != 0) return NULL;
  for (int collected = 0; collected < 1;) {
    if (ZAL_par_collect(&context, NULL, 1, &collected) != 0) return NULL;
  }
  return answer;
}

#elif defined(ON_JOB)
static void work_on_job(void* context) { *(const char**)context = work(); }

static const char* text_of(void) {
#ifdef AFTER_HOLD
  if (!is_security_section("security")) return NULL;
#endif
  const char* answer = NULL;
  void* const context = &answer;
  if (ZAL_par_post(work_on_job, context) != 0) return NULL;
  for (int collected = 0; collected < 1;) {
    if (ZAL_par_collect(&context, NULL, 1, &collected) != 0) return NULL;
  }
  return answer;
}

#elif defined(READS) || defined(OPENS) || defined(HOLDS) || defined(ASKS)
static const char* text_of(void) { return work(); }
#endif
