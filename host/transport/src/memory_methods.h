// The transport drivers' methods that only deal with memory. Each takes its method's words.
#pragma once

#include "kavo_host/driver.h"

namespace ravix::transport {

int add_pool_pages(kavo_host::Words words);
int remove_pool_pages(kavo_host::Words words);

// client, u64 address (0 for any), u64 length, u64 device address, where the address goes
int remote_map(kavo_host::Words words);
// client, address, length
int remote_unmap(kavo_host::Words words);
// address, length, permissions
int remote_protect(kavo_host::Words words);

// Writes part of a page's private copy back to the page.
int commit_copy(kavo_host::Words words);

}  // namespace ravix::transport
