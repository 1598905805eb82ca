// The methods of the module that uses files as any C program would. Each gives 0, or the number of
// the line of io_skel.c at which something was not as expected.
#pragma once

enum {
  // Copies "source" to "made/copy", by way of another name, and leaves nothing else behind.
  kIoCopy,
  kIoEditText,  // leaves "text"
  kIoDescriptors,
  kIoPrint,
  kIoShareStream,  // appends 100 lines to "shared"; any number of threads may call it at once
  kIoReadLocal,    // "oemconfig.so" and "only_local" must hold "dsp"
  // Opens the directory "listed" and closes it, 1000 times; only the opens must succeed.
  kIoOpenAndCloseDirectories,
  // Makes each file call, 5 times over, and lets go of what each gave, whatever the application
  // answers. Fails only for a directory entry whose name has no end.
  kIoEveryFileCall,
};
