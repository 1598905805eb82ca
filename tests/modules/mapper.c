// It asks for a call that modules may not have.
#include <stddef.h>
#include <sys/mman.h>

int map_a_page(int size) {
  return mmap(NULL, (size_t)size, PROT_READ, MAP_PRIVATE, -1, 0) != MAP_FAILED;
}
