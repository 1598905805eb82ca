/* The linker marks the bounds of these arrays only in executables. */
HIDDEN(ravix_init_array_start = ADDR(.init_array));
HIDDEN(ravix_init_array_end = ADDR(.init_array) + SIZEOF(.init_array));
HIDDEN(ravix_fini_array_start = ADDR(.fini_array));
HIDDEN(ravix_fini_array_end = ADDR(.fini_array) + SIZEOF(.fini_array));
