// Process-local storage: one object for each (type, key), which lives until the PD stops.
//
// By convention the type is the address of the object's constructor. Every call fails with
// OMN_ERR_BADSTATE while the storage is not started.
#pragma once

#include "ZAL/api.h"

ZAL_BEGIN_DECLS

// Gets a zero-filled object. A non-zero result discards it and becomes the result of the call.
typedef int (*ZAL_pls_ctor)(void* context, void* object);
// Runs when the PD stops, newest object first. The object's memory stays, for threads that still
// hold it then.
typedef void (*ZAL_pls_dtor)(void* object);

// Finds the object, or makes one of `size` bytes. Threads that race here all get the same object,
// but each may construct one of its own first, which is then destroyed at once. `ctor`, `dtor` and
// `object` may be NULL.
int ZAL_pls_add_lookup(uintptr_t type, uintptr_t key, size_t size, ZAL_pls_ctor ctor, void* context,
                       ZAL_pls_dtor dtor, void** object);
// Always makes an object. It hides any earlier one of the same type and key.
int ZAL_pls_add(uintptr_t type, uintptr_t key, size_t size, ZAL_pls_ctor ctor, void* context,
                ZAL_pls_dtor dtor, void** object);
// OMN_ERR_BADSTATE when there is no such object.
int ZAL_pls_lookup(uintptr_t type, uintptr_t key, void** object);

// The same calls, under the names that generated code uses.
int zint_pls_add_lookup(uintptr_t type, uintptr_t key, size_t size, ZAL_pls_ctor ctor,
                        void* context, ZAL_pls_dtor dtor, void** object);
int zint_pls_add(uintptr_t type, uintptr_t key, size_t size, ZAL_pls_ctor ctor, void* context,
                 ZAL_pls_dtor dtor, void** object);
int zint_pls_lookup(uintptr_t type, uintptr_t key, void** object);

ZAL_END_DECLS
