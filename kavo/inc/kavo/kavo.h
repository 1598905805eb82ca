// All of Kavo, the DSP's operating system, as a PD sees it.
#pragma once

#include "kavo/exception.h"
#include "kavo/memory.h"
#include "kavo/module_storage.h"
#include "kavo/mq.h"
#include "kavo/oxi.h"
#include "kavo/sync.h"
#include "kavo/system.h"
#include "kavo/thread.h"
