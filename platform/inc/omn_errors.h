// The error codes of Ravix, on both processors.
//
// A code is an int and 0 is success. Most failures have the top bit set, but not all: test for
// non-zero.
#pragma once

#define OMN_ERROR_CODES(X)                                                                 \
  X(OMN_SUCCESS, 0, "success")                                                             \
  X(OMN_ERR_ACCESS, 13, "access denied")                                                   \
  X(OMN_ERR_NOSUCH, 0x27, "no such item")                                                  \
  X(OMN_ERR_INTERRUPTED, 0x2e, "the wait was cancelled")                                   \
  X(OMN_ERR_WOULDBLOCK, 0x204, "the queue is full, or empty")                              \
  X(OMN_ERR_FAILED, 0x80000401, "the operation failed")                                    \
  X(OMN_ERR_NOMEMORY, 0x80000402, "out of memory")                                         \
  X(OMN_ERR_VERSIONMISMATCH, 0x80000404, "the module version is missing or not supported") \
  X(OMN_ERR_LOADFAILED, 0x80000406, "the module could not be loaded")                      \
  X(OMN_ERR_TIMEOUT, 0x8000040c, "the wait expired, or nothing was free in time")          \
  X(OMN_ERR_EXITING, 0x8000040d, "the process or thread is exiting")                       \
  X(OMN_ERR_BADPARM, 0x8000040e, "bad parameter")                                          \
  X(OMN_ERR_BADSTATE, 0x80000410, "not initialised, or the data is not in a usable state") \
  X(OMN_ERR_UNSUPPORTED, 0x80000414, "unsupported operation")                              \
  X(OMN_ERR_NOTFOUND, 0x80000416, "no such entry")                                         \
  X(OMN_ERR_ALREADY, 0x8000041a, "already registered")                                     \
  X(OMN_ERR_BADPTR, 0x8000041d, "NULL pointer, or no process record")                      \
  X(OMN_ERR_INUSE, 0x80000420, "the item is in use")                                       \
  X(OMN_ERR_BADSTREAM, 0x80000421, "the address has no stream id")                         \
  X(OMN_ERR_BADTYPE, 0x80000422, "unknown type")                                           \
  X(OMN_ERR_BUFFERTOOSMALL, 0x80000426, "the buffer is too small")                         \
  X(OMN_ERR_BADATTRIBUTE, 0x8000042a, "unknown attribute")                                 \
  X(OMN_ERR_NOTALLOWED, 0x8000042b, "the operation is not allowed now")                    \
  X(OMN_ERR_NOHANDLE, 0x8000042c, "no handle could be had")                                \
  X(OMN_ERR_NOSLOT, 0x8000042d, "the handle table is full")                                \
  X(OMN_ERR_LIMIT, 0x8000042f, "a limit was reached")                                      \
  X(OMN_ERR_BADITEM, 0x80000433, "no such waiter, request or thread")                      \
  X(OMN_ERR_NOTSTARTED, 0x80000434, "the process has not started")                         \
  X(OMN_ERR_BADPATH, 0x80000435, "no usable path")                                         \
  X(OMN_ERR_BADHANDLE, 0x8000043e, "unknown module handle")                                \
  X(OMN_ERR_NOINSTANCE, 0x8000043f, "no such instance")                                    \
  X(OMN_ERR_NOTHREAD, 0x80000440, "the serving thread is missing or has ended")            \
  X(OMN_ERR_NOPROCESS, 0x80000441, "no process")                                           \
  X(OMN_ERR_NOSYMBOL, 0x80000442, "a symbol is missing")                                   \
  X(OMN_ERR_NOMAPPING, 0x80000448, "no such mapping")                                      \
  X(OMN_ERR_TOOLONG, 0x8000044b, "the text does not fit")                                  \
  X(OMN_ERR_BADOFFSET, 0x8000044c, "the range lies outside its buffer")                    \
  X(OMN_ERR_BADSIZE, 0x8000044d, "bad size or length")                                     \
  X(OMN_ERR_BADPERMISSION, 0x8000044e, "the permissions are not allowed")                  \
  X(OMN_ERR_BADFD, 0x8000044f, "bad descriptor")                                           \
  X(OMN_ERR_NOCOPYBUFFER, 0x80000455, "no memory for a copy of the buffer")                \
  X(OMN_ERR_FILETOOBIG, 0x80000462, "the file is too large")                               \
  X(OMN_ERR_MAPFAILED, 0x80000465, "the memory could not be mapped")                       \
  X(OMN_ERR_NOTREADY, 0x8000046b, "a component is not started, or is in the wrong state")  \
  X(OMN_ERR_BADREQUEST, 0x8000046c, "unknown request")                                     \
  X(OMN_ERR_BADRESPONSE, 0x8000046d, "the answer is malformed")                            \
  X(OMN_ERR_BADADDRESS, 0x80000483, "the address is out of range")                         \
  X(OMN_ERR_NOWORK, 0x80000484, "no such job or message")                                  \
  X(OMN_ERR_MAPINUSE, 0x80000485, "the mapping is in use")                                 \
  X(OMN_ERR_BADHEADER, 0x80000486, "the argument area is malformed")                       \
  X(OMN_ERR_ALREADYMAPPED, 0x80000487, "the mapping exists already")                       \
  X(OMN_ERR_NODEVICE, 0x80000489, "the device could not be opened")                        \
  X(OMN_ERR_CACHE, 0x80000542, "cache maintenance failed")                                 \
  X(OMN_ERR_POOLATTACH, 0x8000054a, "the memory pool could not be attached")               \
  X(OMN_ERR_THREADCREATE, 0x8000054b, "the thread could not be created")                   \
  X(OMN_ERR_NODRIVER, 0x80000550, "the root PD's driver cannot be reached")                \
  X(OMN_ERR_WORKERCREATE, 0x80000556, "the worker could not be created")                   \
  X(OMN_ERR_NOPHYSICAL, 0x80000558, "no physical page lies behind the address")            \
  X(OMN_ERR_KAVO_MMAP, 0x8000055a, "the operating system refused the mapping")             \
  X(OMN_ERR_KAVO_MUNMAP, 0x8000055b, "the operating system refused the unmapping")         \
  X(OMN_ERR_ROOTPD, 0x80000560, "the root PD could not serve the request")                 \
  X(OMN_ERR_UNMAPFAILED, 0x80000561, "the pages could not be unmapped")                    \
  X(OMN_ERR_WAITFAILED, 0x80000563, "the wait failed")                                     \
  X(OMN_ERR_NOQUEUE, 0x80000564, "no message queue")                                       \
  X(OMN_ERR_QUEUECLOSED, 0x80000565, "the message queue is closed")                        \
  X(OMN_ERR_BADCONTEXT, 0x80000581, "no context or configuration given")                   \
  X(OMN_ERR_IDLVERSION, 0x80000594, "the module has no interface version")                 \
  X(OMN_ERR_NOTOPEN, 0x80000600, "the handle is not open")                                 \
  X(OMN_ERR_NORPCMEMORY, 0x80000605, "the framework heap is full")                         \
  X(OMN_ERR_NOSTACKMEMORY, 0x80000606, "the general heap is full")                         \
  X(OMN_ERR_SYSMON, 0x80000609, "the system monitor refused the request")

#ifdef __cplusplus
#define OMN_DEFINE_CODE(name, value, text) inline constexpr int name = static_cast<int>(value);
OMN_ERROR_CODES(OMN_DEFINE_CODE)
#else
#define OMN_DEFINE_CODE(name, value, text) name = (int)(value),
enum { OMN_ERROR_CODES(OMN_DEFINE_CODE) };
#endif
#undef OMN_DEFINE_CODE
