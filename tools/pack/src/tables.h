// Shrinking the tables that the runtime linker reads. Each stays where it is, so no address
// changes.
#pragma once

#include "shared_object.h"

namespace ravix::pack {

// Converts the symbols, the GNU hash table, the relocations and the dynamic section.
void convert_tables(SharedObject& object);

// What will not work as the module's author may expect.
std::vector<std::string> find_warnings(SharedObject& object);

}  // namespace ravix::pack
