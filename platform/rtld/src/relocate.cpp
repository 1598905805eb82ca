// Running an object's relocation passes, side by side where there is a pool, and sealing its pages.
#include "relocate.h"

#include "address.h"
#include "arch/arch.h"
#include "base/error.h"
#include "diagnostics.h"

namespace ravix {
namespace {

constexpr char kStepName[] = "_rtld_relocate_object";

// Both jobs have this one context, so they are collected by count.
struct RelocationJobs {
  const rtld_obj& obj;
  bool bind_now;
  int nonplt_result = 0;
  int plt_result = 0;
};

int relocate_plt(const rtld_obj& obj, bool bind_now) {
  const int lazy = _rtld_relocate_plt_lazy(obj);
  if (bind_now) RAVIX_TRY(_rtld_relocate_plt_objects(obj));
  return lazy;
}

void relocate_non_plt_object(void* context) {
  auto& jobs = *static_cast<RelocationJobs*>(context);
  jobs.nonplt_result = _rtld_relocate_nonplt_objects(jobs.obj);
}

void relocate_plt_object_thread(void* context) {
  auto& jobs = *static_cast<RelocationJobs*>(context);
  jobs.plt_result = relocate_plt(jobs.obj, jobs.bind_now);
}

int collect(void* context, int posted) {
  for (int completed = 0; completed < posted;) {
    RTLD_TRACE(" %s  collecting symbol reloc thread indx %d, nblocks %d", kStepName, completed,
               posted);
    RAVIX_TRY(_rtld_vtbl.collect(&context, nullptr, 1, &completed));
    RTLD_TRACE(" %s  symbol reloc nthread indx %d", kStepName, completed);
  }
  return 0;
}

int run_jobs(RelocationJobs& jobs) {
  PoolWaiter pool(_rtld_vtbl);
  if (pool.post(relocate_non_plt_object, &jobs) != 0)
    return RTLD_FAIL("relocate_non_plt_object failed");
  if (pool.post(relocate_plt_object_thread, &jobs) != 0) {
    RTLD_FAIL("relocate_plt_object_thread relocation failed");
    collect(&jobs, 1);
    return -1;
  }
  RAVIX_TRY(collect(&jobs, 2));
  return jobs.nonplt_result != 0 ? jobs.nonplt_result : jobs.plt_result;
}

int run_passes(const rtld_obj& obj, bool bind_now) {
  if (!_rtld_vtbl.post || !_rtld_vtbl.collect || !_rtld_vtbl.block || !_rtld_vtbl.unblock)
    return _rtld_relocate_nonplt_objects(obj) != 0 ? -1 : relocate_plt(obj, bind_now);

  RelocationJobs jobs{obj, bind_now};
  const int result = run_jobs(jobs);
  return result == 0 ? 0 : RTLD_FAIL("%s symbol relocation failed %d", kStepName, result);
}

int check_tables(const rtld_obj& obj) {
  const auto& [buckets, chains] = obj.symtab.sysv;
  if (!obj.symtab.gnu.present() && (buckets.empty() || chains.empty())) {
    return RTLD_FAIL("bad hash table %d %d %p %s", buckets.size(), chains.size(), buckets.data(),
                     obj.path);
  }
  if (obj.symtab.symbols.empty()) return RTLD_FAIL("no run-time symbol table %s", obj.path);
  if (obj.symtab.strings.empty()) return RTLD_FAIL("no run-time string table %s", obj.path);
  if (!obj.rel.empty() || !obj.plt_rel.empty())
    return RTLD_FAIL("relocations without addends are not supported in %s", obj.path);
  return 0;
}

int protect_segment(const rtld_obj& obj, size_t index) {
  const seg_info& segment = obj.segments[index];
  const auto [start, size] = pages_of(segment);
  if (size == 0) return 0;

  const uint32_t protection = segment.protection;
  RTLD_TRACE("protect [%p - %p] (0x%llX B) %c%c%c", start, static_cast<uint32_t>(start + size - 1),
             size, protection & KAVO_PERM_READ ? 'r' : '.',
             protection & KAVO_PERM_WRITE ? 'w' : '.', protection & KAVO_PERM_EXECUTE ? 'x' : '.');
  const int result =
      segment.protect.get()(start, static_cast<uint32_t>(size), protection, obj.context);
  if (result == 0) return 0;
  return RTLD_FAIL(
      "Error %d : Cannot protect segment %d of %s with addr:%p memsz:0x%llx, flags:0x%x ", result,
      index, obj.path, start, size, protection);
}

int relocate_object(const rtld_obj& obj, bool bind_now) {
  RAVIX_TRY(check_tables(obj));
  RAVIX_TRY(run_passes(obj, bind_now));
  if (obj.plt_got) arch::_rtld_setup_pltgot(obj);
  for (size_t index = 0; index < obj.segments.size(); ++index)
    RAVIX_TRY(protect_segment(obj, index));
  return 0;
}

int relocate_once(rtld_obj& obj, bool bind_now) {
  if (obj.relocated) return 0;
  // Another thread's open may still hold a half-written object, which cannot be relocated again.
  if (obj.relocation_failed) return RTLD_FAIL("%s symbol relocation failed %d", obj.path, -1);

  const Stopwatch watch;
  obj.relocation_failed = obj.is_new && relocate_object(obj, bind_now) != 0;
  if (obj.relocation_failed) return -1;
  obj.times.symbol_relocation = watch.elapsed();
  obj.relocated = true;
  return 0;
}

}  // namespace

int _rtld_relocate_objects(rtld_obj* obj, bool bind_now) {
  if (!obj) return 0;
  RAVIX_TRY(relocate_once(*obj, bind_now));
  for (const rtld_needed_entry& edge : obj->needed)
    RAVIX_TRY(_rtld_relocate_objects(edge.obj, bind_now));
  return 0;
}

}  // namespace ravix
